/** A device as discovery, manual entry or a refused token describes it. */
export interface DeviceRecord {
  ip: string;
  id: string;
  name: string;
  port: number;
  is_tv: boolean;
}

export type DiscoveredDevice = DeviceRecord;

/** Key order matters: the native store reads and writes the records in this order. */
export interface PairedDeviceConfig extends DeviceRecord {
  auth_token: string;
  cert_fingerprint: string;
}

export interface LocalFileEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  modified: number;
}

/** One row of a file pane; `modified` is seconds since 1970, 0 for none. */
export interface FileEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  modified: number;
}

/** The texts of one language, looked up by key. */
export type { TextTable as Texts } from "./i18n/types";
