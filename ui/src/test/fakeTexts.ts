import type { TextTable } from "../i18n/types";

// Stand-in for ../i18n in tests, so they do not hang on the real translations. English as the
// page shows it, plus a Turkish table with the words the dialog headings are glued from.
const en: Record<string, string> = {
  app_title: "Quillmere",
  companion_console: "Companion Console",
  local_storage: "Local Storage",
  remote_storage: "Remote Storage",
  connect_device: "Connect Device",
  disconnected: "Disconnected",
  no_device_connected: "No Device Connected",
  to_connect_device: "To connect a device:",
  open_qlm_pro: "Open QLM Pro on your Mobile or TV.",
  go_to_remote_manage: "Go to Remote Manage.",
  select_windows_app: "Select Windows App.",
  follow_instructions: "Follow the instructions from there, then click Connect Device above.",
  pair: "Pair",
  cancel: "Cancel",
  enter_pin: "Enter PIN",
  name: "Name",
  ip_address: "IP Address",
  mobile: "Mobile",
  tv: "TV",
  search: "Search",
  delete: "Delete",
  new_folder: "New Folder",
  refresh: "Refresh",
  go_up: "Go Up",
  failed_read_folder: "Failed to read folder",
  failed_create_folder: "Failed to create folder",
  failed_delete_item: "Failed to delete item",
  failed_rename_item: "Failed to rename item",
  failed_upload: "Upload failed",
  failed_download: "Download failed",
  failed_sideload: "Remote installation failed",
  invalid_ip: "Please enter a valid IP address.",
  manual_device_name: "Android Device (Manual)",
  enter_4_digit_pin: "Please enter a 4-digit PIN.",
  invalid_pin: "Invalid PIN or connection refused.",
};

const tr: Record<string, string> = { ...en, pair: "Eşleştir", name: "Ad", search: "Ara" };
const de: Record<string, string> = { ...en, manual_device_name: "Android-Gerät (Manuell)" };

export const translations = { en, de, tr } as unknown as Record<"en" | "de" | "tr", TextTable>;
export {
  connectingLabel,
  descriptionText,
  discoveredHeading,
  emptyFolderText,
  manualHeading,
  pairedHeading,
} from "../i18n/compose";
export const FLAGS = { en: "data:image/png;base64,AA==", de: "data:image/png;base64,AQ==", tr: "data:image/png;base64,Ag==" };
export const LANGUAGES = [
  { code: "en", name: "English", flag: FLAGS.en },
  { code: "de", name: "Deutsch", flag: FLAGS.de },
  { code: "tr", name: "Türkçe", flag: FLAGS.tr },
];
