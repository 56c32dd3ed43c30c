// Checked by `npm run typecheck`, never run: each call is held to the command map.
import { expectTypeOf } from "vitest";
import { invoke, listen } from "./bridge";
import type { LocalFileEntry, PairedDeviceConfig } from "./types";

export async function commandsAreTyped() {
  expectTypeOf(await invoke("list_local_directory", { pathStr: "/" })).toEqualTypeOf<LocalFileEntry[]>();
  expectTypeOf(await invoke("get_system_roots")).toEqualTypeOf<string[]>();
  expectTypeOf(await invoke("load_paired_devices")).toEqualTypeOf<PairedDeviceConfig[] | null>();
  expectTypeOf(await invoke("plugin:window|is_maximized", { label: "main" })).toEqualTypeOf<boolean>();
  expectTypeOf(await invoke("create_local_folder", { parentPath: "/home/u", name: "New" })).toEqualTypeOf<null>();
  expectTypeOf(await invoke("trash_local_items", { paths: ["/home/u/a"] })).toEqualTypeOf<null>();
  await invoke("qlm_api_request", { method: "GET", url: "https://h/", token: null, certFingerprint: "" });

  // @ts-expect-error a command the native side does not have
  await invoke("list_local_dir", { pathStr: "/" });
  // @ts-expect-error a key spelled as the native side does not read it
  await invoke("list_local_directory", { path_str: "/" });
  // @ts-expect-error a key too many
  await invoke("trash_local_items", { paths: [], permanently: true });
  // @ts-expect-error the arguments left out
  await invoke("discover_devices");
  // @ts-expect-error arguments to a command that takes none
  await invoke("get_system_roots", { pathStr: "/" });
  // @ts-expect-error an argument of the wrong type
  await invoke("discover_devices", { timeoutMs: "3000" });
  // @ts-expect-error an answer taken as the wrong type
  const roots: number[] = await invoke("get_system_roots");
  // @ts-expect-error the answer type named by hand instead of by the command
  await invoke<string[]>("get_system_roots");

  await listen("transfer-progress", (p) => expectTypeOf(p).toEqualTypeOf<number>());
  // @ts-expect-error an event the native side does not send
  await listen("transfer-done", () => {});
  return roots;
}
