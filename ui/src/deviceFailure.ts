// How a failed request is sorted: a refused token, a lost connection, or a failure of its own
// that the operation reports in its words.

const TOKEN_REFUSED = ["401", "Unauthorized", "UNAUTHORIZED"];
const CONNECTION_LOST = [
  "error sending request",
  "dns",
  "connect",
  "timeout",
  "mismatch",
  "connection",
  "os error",
  "host",
  "network",
];

/**
 * A failed device request that `deviceRequest` has already sorted, so the operation that
 * catches it does not sort it a second time (which would start a second unpairing).
 */
export class ClassifiedFailure {
  constructor(readonly text: string, readonly handled: boolean) {}
  toString() {
    return this.text;
  }
}

/** Every failure becomes a text: a command's own error text, or "Kind: message" for a script error. */
export function failureText(e: unknown): string {
  if (e instanceof ClassifiedFailure) return e.text;
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.toString();
  if (e === null || e === undefined) return "";
  return String(e);
}

export type FailureKind = "token-refused" | "connection-lost" | "other";

export function failureKind(text: string): FailureKind {
  if (TOKEN_REFUSED.some((w) => text.includes(w))) return "token-refused";
  if (CONNECTION_LOST.some((w) => text.includes(w))) return "connection-lost";
  return "other";
}

/** The device itself answered, with an HTTP status: the address and port were right. */
export const deviceAnswered = (failure: unknown) => failureText(failure).includes("HTTP error");

/** What the toast shows; `withoutDevice` when it is to show with no device active too. */
export interface Failure {
  text: string;
  withoutDevice: boolean;
}

export interface FailureEffects<D> {
  /** A refused token: the device is to be paired again. */
  tokenRefused: (device: D) => void;
  /** A refused token or a lost connection: no device is active any more. */
  dropActive: () => void;
  setFailure: (failure: Failure | null) => void;
}

/** Where a failure goes: the hook's state changes it causes, and the toast. */
export function failureSorting<D>({ tokenRefused, dropActive, setFailure }: FailureEffects<D>) {
  /**
   * Sorts a failure; true when it was a refused token or a lost connection (handled here). A
   * refused token opens the PIN view, which says what happened; a lost connection drops the
   * device, and the toast says why in the failure's own words.
   */
  const classify = (failure: unknown, failedDevice: D | null): boolean => {
    const text = failureText(failure);
    const kind = failureKind(text);
    if (kind === "other") return false;
    if (kind === "token-refused" && failedDevice) tokenRefused(failedDevice);
    dropActive();
    setFailure(kind === "connection-lost" ? { text, withoutDevice: true } : null);
    return true;
  };

  const wasHandled = (failure: unknown, failedDevice: D | null) =>
    failure instanceof ClassifiedFailure ? failure.handled : classify(failure, failedDevice);

  /**
   * Runs an operation whose failure goes to the toast; false when it failed. A failure that
   * dropped the device has set the toast already (only device requests are sorted: a local
   * failure's text is never read as a lost connection).
   */
  const reported = async (work: () => Promise<unknown>, fallback: string, of: "device" | "local disks") => {
    try {
      await work();
      return true;
    } catch (e) {
      if (!(e instanceof ClassifiedFailure && e.handled))
        setFailure({ text: failureText(e) || fallback, withoutDevice: of === "local disks" });
      return false;
    }
  };

  return { classify, wasHandled, reported };
}

export type FailureSorting<D> = ReturnType<typeof failureSorting<D>>;
