// The shape every language's text table has. The key order here is the order of every table.
export const TEXT_KEYS = [
  "app_title",
  "companion_console",
  "local_storage",
  "remote_storage",
  "connect_device",
  "disconnected",
  "no_device_connected",
  "to_connect_device",
  "open_qlm_pro",
  "go_to_remote_manage",
  "select_windows_app",
  "follow_instructions",
  "search_for_devices",
  "device_selector",
  "pair",
  "unpair",
  "select",
  "cancel",
  "enter_pin",
  "name",
  "ip_address",
  "type",
  "mobile",
  "tv",
  "search",
  "sideload_zone",
  "drag_drop_apk",
  "delete",
  "rename",
  "new_folder",
  "refresh",
  "go_up",
  "installing",
  "upload_complete",
  "download_complete",
  "uploading",
  "downloading",
  "failed_read_folder",
  "failed_create_folder",
  "failed_delete_item",
  "failed_rename_item",
  "failed_upload",
  "failed_download",
  "failed_sideload",
  "invalid_ip",
  "manual_device_name",
  "enter_4_digit_pin",
  "invalid_pin",
] as const;

export type TextKey = (typeof TEXT_KEYS)[number];

/** The texts of one language, looked up by key. */
export type TextTable = Readonly<Record<TextKey, string>>;

/** Language codes in menu order. */
export const LANGUAGE_CODES = [
  "en", "ar", "de", "es", "fr", "hi", "id", "ja", "ko", "pt", "ru", "tr", "uk",
] as const;

export type LanguageCode = (typeof LANGUAGE_CODES)[number];

export interface Language {
  code: LanguageCode;
  /** The language's own name, as the menu shows it. */
  name: string;
  /** The flag image as a data URI. */
  flag: string;
}
