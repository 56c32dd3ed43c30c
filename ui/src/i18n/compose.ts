// Texts glued from table texts and fixed English pieces. The pieces are the same in every
// language, and case is changed with the default (language-independent) Unicode mappings, so
// Turkish "Eşleştir" becomes "EŞLEŞTIR" with a dotless capital I, whatever the page's language.
import type { TextTable } from "./types";

const upper = (text: string) => text.toUpperCase();
const lower = (text: string) => text.toLowerCase();

/** Heading of the dialog's paired list: PAIRED NAMES in English. */
export function pairedHeading(t: TextTable): string {
  return `${upper(t.pair)}ED ${upper(t.name)}S`;
}

/** Heading of the dialog's discovered list: SEARCHED NAMES (2) in English. */
export function discoveredHeading(t: TextTable, count: number): string {
  return `${upper(t.search)}ED ${upper(t.name)}S (${count})`;
}

/** Heading of the dialog's manual section: CONNECT DEVICE (MOBILE) in English. */
export function manualHeading(t: TextTable): string {
  return `${upper(t.connect_device)} (${upper(t.mobile)})`;
}

/** The dialog's description: both sentences joined by a blank. */
export function descriptionText(t: TextTable): string {
  return `${t.open_qlm_pro} ${t.follow_instructions}`;
}

/** The Pair button's label while a pairing runs: Connect Device... in English. */
export function connectingLabel(t: TextTable): string {
  return `${t.connect_device}...`;
}

/** The text of an empty folder: New Folder (disconnected) in English. */
export function emptyFolderText(t: TextTable): string {
  return `${t.new_folder} (${lower(t.disconnected)})`;
}
