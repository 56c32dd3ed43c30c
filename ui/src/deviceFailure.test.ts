import { describe, expect, it } from "vitest";
import { failureKind } from "./deviceFailure";

describe("failure classification", () => {
  it.each([
    ["HTTP error 401: denied", "token-refused"],
    ["Unauthorized", "token-refused"],
    ["Local file does not exist: C:\\Reports\\q401.pdf", "token-refused"],
    ["error sending request for url (https://10.0.0.5:8444/api/upload)", "connection-lost"],
    ["operation timeout", "connection-lost"],
    ["certificate fingerprint mismatch", "connection-lost"],
    ["No route to host (os error 113)", "connection-lost"],
    ["HTTP error 500: Internal", "other"],
    ["error decoding response body", "other"],
    ["Connection reset", "other"], // the words are matched case-sensitively
    ["", "other"],
  ])("%j is %s", (text, kind) => {
    expect(failureKind(text)).toBe(kind);
  });
});
