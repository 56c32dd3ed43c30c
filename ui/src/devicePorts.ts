// Which port of the device a request goes to: pairing asks every candidate port at once, and a
// request to a paired device that finds its port silent tries the others in turn.
import { invoke } from "./bridge";
import { deviceApi, deviceUrl } from "./deviceApi";
import { deviceAnswered, failureText } from "./deviceFailure";
import type { DeviceRecord } from "./types";

export const DEVICE_PORTS = [8444, 8445, 8446, 8447, 8448];

const DEFINITE_REFUSAL_STATUSES = ["401", "403", "429"];

/** The pairing candidates: the device's own port first, then the fixed list without repeats. */
export function candidatePorts(port: number): number[] {
  return [port, ...DEVICE_PORTS.filter((p) => p !== port)];
}

export interface PairOutcome {
  port: number;
  token: string;
  fingerprint: string;
}

/** Sends the PIN to every candidate at once; the first success or definite refusal decides. */
export function pairingRace(device: DeviceRecord, pin: string): Promise<PairOutcome> {
  const ports = candidatePorts(device.port);
  return new Promise((resolve, reject) => {
    let pending = ports.length;
    const failed = () => {
      pending -= 1;
      if (pending === 0) reject(new Error("Could not connect to any candidate port"));
    };
    for (const port of ports) {
      invoke("qlm_api_request", {
        method: "POST",
        url: deviceUrl(device.ip, port, deviceApi.auth),
        token: null,
        bodyJson: JSON.stringify({ pin }),
        certFingerprint: "",
      }).then(
        (text) => {
          let answer: Record<string, unknown>;
          try {
            answer = JSON.parse(text);
          } catch {
            return failed();
          }
          const token = answer?.token;
          if (typeof token !== "string" || token === "") return failed();
          const fingerprint = answer.certFingerprint ?? answer.cert_fingerprint ?? "";
          resolve({ port, token, fingerprint: String(fingerprint) });
        },
        (err) => {
          const text = failureText(err);
          if (deviceAnswered(text) && DEFINITE_REFUSAL_STATUSES.some((s) => text.includes(s))) {
            reject(new Error(text));
          } else {
            failed();
          }
        },
      );
    }
  });
}

export interface PortFallback<D extends { port: number }> {
  /** Sends the request to one port. */
  attempt: (port: number) => Promise<string>;
  /** Makes a port the device's own (saved); gives the device as it is now. */
  adopt: (port: number) => Promise<D>;
  /** The failure the caller gets, sorted against the device it happened with. */
  fail: (failure: unknown, failedDevice: D) => unknown;
}

/**
 * Tries the device's own port, then the others; gives the answer and the port that gave it. A
 * port that answers, even with an HTTP error, becomes the device's port.
 */
export async function withPortFallback<D extends { port: number }>(
  dev: D,
  { attempt, adopt, fail }: PortFallback<D>,
): Promise<{ text: string; port: number }> {
  let firstFailure: unknown;
  try {
    return { text: await attempt(dev.port), port: dev.port };
  } catch (e) {
    firstFailure = e;
  }
  // The device answered at its own port: another port would not help.
  if (deviceAnswered(firstFailure)) throw fail(firstFailure, dev);

  for (const port of DEVICE_PORTS) {
    if (port === dev.port) continue;
    let text: string;
    try {
      text = await attempt(port);
    } catch (e) {
      if (!deviceAnswered(e)) continue;
      const adopted = await adopt(port); // a failed save is the request's failure, unclassified
      throw fail(e, adopted);
    }
    try {
      await adopt(port);
    } catch {
      continue;
    }
    return { text, port };
  }
  throw fail(firstFailure, dev);
}
