import { describe, expect, it } from "vitest";
import { deviceAddress, deviceApi, deviceUrl } from "./deviceApi";

// Each name must reach the device as one query value: a "#" left bare would cut the URL into a
// fragment, a "?" or "&" would start another parameter, a bare "%" would decode as an escape.
describe("device endpoint URLs", () => {
  it.each([
    { name: "spaces", folder: "/s/My Photos", encoded: "%2Fs%2FMy%20Photos" },
    { name: "a hash", folder: "/s/Track #1", encoded: "%2Fs%2FTrack%20%231" },
    { name: "a question mark and ampersand", folder: "/s/why?&how=1", encoded: "%2Fs%2Fwhy%3F%26how%3D1" },
    { name: "a percent sign", folder: "/s/100% done %41", encoded: "%2Fs%2F100%25%20done%20%2541" },
    { name: "non-ASCII", folder: "/s/Müller/写真", encoded: "%2Fs%2FM%C3%BCller%2F%E5%86%99%E7%9C%9F" },
    { name: "a plus", folder: "/s/C++", encoded: "%2Fs%2FC%2B%2B" },
  ])("a folder with $name", ({ folder, encoded }) => {
    expect(deviceUrl("10.0.0.5", 8444, deviceApi.browse(folder))).toBe(
      `https://10.0.0.5:8444/api/browse?path=${encoded}`,
    );
    expect(deviceApi.upload(folder, "a b#?.txt")).toBe(`/api/upload?path=${encoded}&filename=a%20b%23%3F.txt`);
    expect(deviceApi.download("t+1/2=", folder)).toBe(`/api/download?ticket=t+1/2=&path=${encoded}`);
  });

  it.each([
    { isXapk: false, url: "/api/install-remote?file=Spiel%20%C3%BC%23.apk" },
    { isXapk: true, url: "/api/install-xapk-remote?file=Spiel%20%C3%BC%23.apk" },
  ])("installs a package (xapk $isXapk)", ({ isXapk, url }) => {
    expect(deviceApi.install("Spiel ü#.apk", isXapk)).toBe(url);
  });

  it("gives the fixed endpoints and the address the native transfers take", () => {
    expect([
      deviceApi.auth,
      deviceApi.volumes,
      deviceApi.mkdir,
      deviceApi.delete,
      deviceApi.rename,
      deviceApi.downloadTicket,
    ]).toEqual(["/api/auth", "/api/volumes", "/api/mkdir", "/api/delete", "/api/rename", "/api/download-ticket"]);
    expect(deviceAddress({ ip: "192.168.1.20", port: 8085 })).toBe("192.168.1.20:8085");
  });
});
