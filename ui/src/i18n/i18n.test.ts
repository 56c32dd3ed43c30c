import { describe, expect, it } from "vitest";
import { useTurkishSystemCase } from "../test/turkishCase";
import {
  FLAGS,
  LANGUAGES,
  LANGUAGE_CODES,
  TEXT_KEYS,
  connectingLabel,
  descriptionText,
  discoveredHeading,
  emptyFolderText,
  languageFor,
  manualHeading,
  pairedHeading,
  textsFor,
  translations,
} from "./index";

// The English texts exactly as the page shows them, in table order.
const ENGLISH: Record<string, string> = {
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
  search_for_devices: "Search for Devices",
  device_selector: "Device Selector",
  pair: "Pair",
  unpair: "Unpair",
  select: "Select",
  cancel: "Cancel",
  enter_pin: "Enter PIN",
  name: "Name",
  ip_address: "IP Address",
  type: "Type",
  mobile: "Mobile",
  tv: "TV",
  search: "Search",
  sideload_zone: "Sideload Zone",
  drag_drop_apk: "Drag & Drop APK / XAPK files here to install remotely",
  delete: "Delete",
  rename: "Rename",
  new_folder: "New Folder",
  refresh: "Refresh",
  go_up: "Go Up",
  installing: "Installing",
  upload_complete: "Upload complete!",
  download_complete: "Download complete!",
  uploading: "Uploading",
  downloading: "Downloading",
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

describe("text tables", () => {
  it("hold the 13 languages in table order", () => {
    expect(Object.keys(translations)).toEqual([
      "en", "ar", "de", "es", "fr", "hi", "id", "ja", "ko", "pt", "ru", "tr", "uk",
    ]);
  });

  it("have the same 48 keys in the same order, none empty", () => {
    expect(TEXT_KEYS).toHaveLength(48);
    for (const [code, table] of Object.entries(translations)) {
      expect(Object.keys(table), code).toEqual([...TEXT_KEYS]);
      for (const [key, text] of Object.entries(table)) {
        expect(typeof text === "string" && text.trim().length > 0, `${code}.${key}`).toBe(true);
      }
    }
  });

  it("hold the English texts as the page shows them", () => {
    expect(translations.en).toEqual(ENGLISH);
    expect(Object.keys(ENGLISH)).toEqual([...TEXT_KEYS]);
  });

  it("keep the product name, QLM Pro and the connect button's own label in every language", () => {
    for (const [code, t] of Object.entries(translations)) {
      expect(t.app_title, code).toBe("Quillmere");
      expect(t.open_qlm_pro, code).toContain("QLM Pro");
      // The last placeholder step names the header button, so it must quote the button's text.
      expect(t.follow_instructions, code).toContain(t.connect_device);
    }
  });

  it("name a manually entered German device as the dialog stores it", () => {
    expect(translations.de.manual_device_name).toBe("Android-Gerät (Manuell)");
  });
});

describe("composed dialog headings", () => {
  // code, pair, name, search, paired heading, discovered heading with two devices
  const rows: [string, string, string, string, string, string][] = [
    ["en", "Pair", "Name", "Search", "PAIRED NAMES", "SEARCHED NAMES (2)"],
    ["ar", "إقران", "الاسم", "بحث", "إقرانED الاسمS", "بحثED الاسمS (2)"],
    ["de", "Koppeln", "Name", "Suchen", "KOPPELNED NAMES", "SUCHENED NAMES (2)"],
    ["es", "Emparejar", "Nombre", "Buscar", "EMPAREJARED NOMBRES", "BUSCARED NOMBRES (2)"],
    ["fr", "Associer", "Nom", "Rechercher", "ASSOCIERED NOMS", "RECHERCHERED NOMS (2)"],
    ["hi", "पेयर करें", "नाम", "खोजें", "पेयर करेंED नामS", "खोजेंED नामS (2)"],
    ["id", "Pasangkan", "Nama", "Cari", "PASANGKANED NAMAS", "CARIED NAMAS (2)"],
    ["ja", "ペアリング", "名前", "検索", "ペアリングED 名前S", "検索ED 名前S (2)"],
    ["ko", "페어링", "이름", "검색", "페어링ED 이름S", "검색ED 이름S (2)"],
    ["pt", "Parear", "Nome", "Buscar", "PAREARED NOMES", "BUSCARED NOMES (2)"],
    ["ru", "Сопряжение", "Имя", "Поиск", "СОПРЯЖЕНИЕED ИМЯS", "ПОИСКED ИМЯS (2)"],
    ["tr", "Eşleştir", "Ad", "Ara", "EŞLEŞTIRED ADS", "ARAED ADS (2)"],
    ["uk", "Сполучити", "Ім'я", "Поиск", "СПОЛУЧИТИED ІМ'ЯS", "ПОИСКED ІМ'ЯS (2)"],
  ];

  it.each(rows)("%s", (code, pair, name, search, paired, discovered) => {
    const t = textsFor(code);
    expect([t.pair, t.name, t.search]).toEqual([pair, name, search]);
    expect(pairedHeading(t)).toBe(paired);
    expect(discoveredHeading(t, 2)).toBe(discovered);
  });

  it("glue the other English pieces", () => {
    const t = translations.en;
    expect(manualHeading(t)).toBe("CONNECT DEVICE (MOBILE)");
    expect(emptyFolderText(t)).toBe("New Folder (disconnected)");
    expect(connectingLabel(t)).toBe("Connect Device...");
    expect(descriptionText(t)).toBe(
      "Open QLM Pro on your Mobile or TV. Follow the instructions from there, then click Connect Device above.",
    );
    // Turkish capitals with the default mapping: no dotted capital I.
    expect(manualHeading(translations.tr)).toBe("CIHAZ BAĞLA (MOBIL)");
  });

  it("change case the same way under a Turkish system locale", () => {
    const restore = useTurkishSystemCase();
    try {
      // The lower-case case needs a capital I to show the difference; no table has one there.
      const t = { ...translations.en, disconnected: "OFFLINE IN" };
      expect([pairedHeading(t), discoveredHeading(t, 1), manualHeading(t), emptyFolderText(t)]).toEqual([
        "PAIRED NAMES",
        "SEARCHED NAMES (1)",
        "CONNECT DEVICE (MOBILE)",
        "New Folder (offline in)",
      ]);
      expect(manualHeading(translations.tr)).toBe("CIHAZ BAĞLA (MOBIL)");
    } finally {
      restore();
    }
  });
});

describe("language lookup", () => {
  it.each([
    ["tr", "tr"],
    ["xx", "en"],
    ["", "en"],
    [null, "en"],
    ["constructor", "en"],
    ["__proto__", "en"],
    ["toString", "en"],
  ])("%s gives the %s table", (code, expected) => {
    expect(textsFor(code)).toBe(translations[expected as "en"]);
  });

  it("finds no menu entry for a code without a table", () => {
    expect(languageFor("xx")).toBeUndefined();
    expect(languageFor("constructor")).toBeUndefined();
    expect(languageFor("de")?.name).toBe("Deutsch");
  });
});

describe("language menu", () => {
  it("lists the languages by their own names in menu order, each with its flag", () => {
    expect(LANGUAGES.map((l) => [l.code, l.name])).toEqual([
      ["en", "English"],
      ["ar", "العربية"],
      ["de", "Deutsch"],
      ["es", "Español"],
      ["fr", "Français"],
      ["hi", "हिन्दी"],
      ["id", "Bahasa Indonesia"],
      ["ja", "日本語"],
      ["ko", "한국어"],
      ["pt", "Português"],
      ["ru", "Русский"],
      ["tr", "Türkçe"],
      ["uk", "Українська"],
    ]);
    expect(LANGUAGES.map((l) => l.code)).toEqual([...LANGUAGE_CODES]);
    for (const l of LANGUAGES) expect(l.flag).toBe(FLAGS[l.code]);
  });
});

// ---- Flags: decode each data URI and check the PNG itself. ----

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

interface Chunk {
  type: string;
  data: Uint8Array;
}

function readChunks(png: Uint8Array): Chunk[] {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  expect([...png.subarray(0, 8)]).toEqual(signature);
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const chunks: Chunk[] = [];
  let at = 8;
  while (at < png.length) {
    const length = view.getUint32(at);
    const typeAndData = png.subarray(at + 4, at + 8 + length);
    const type = String.fromCharCode(...typeAndData.subarray(0, 4));
    expect(view.getUint32(at + 8 + length), `CRC of ${type}`).toBe(crc32(typeAndData));
    chunks.push({ type, data: typeAndData.subarray(4) });
    at += 12 + length;
  }
  expect(at).toBe(png.length);
  return chunks;
}

async function inflate(data: Uint8Array): Promise<Uint8Array> {
  const stream = new Response(data as BodyInit).body!.pipeThrough(new DecompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

describe("flags", () => {
  const heights: Record<string, number> = { en: 21, de: 24 };

  it.each(LANGUAGE_CODES.map((code) => [code]))("%s is a 40-pixel palette PNG", async (code) => {
    const uri = FLAGS[code];
    const prefix = "data:image/png;base64,";
    expect(uri.startsWith(prefix)).toBe(true);
    const png = Uint8Array.from(atob(uri.slice(prefix.length)), (c) => c.charCodeAt(0));
    const chunks = readChunks(png);
    expect(chunks.map((c) => c.type)).toEqual(["IHDR", "PLTE", "IDAT", "IEND"]);

    const ihdr = new DataView(chunks[0].data.buffer, chunks[0].data.byteOffset, 13);
    const width = ihdr.getUint32(0);
    const height = ihdr.getUint32(4);
    const [depth, colourType, , , interlace] = chunks[0].data.subarray(8, 13);
    expect([width, height]).toEqual([40, heights[code] ?? 27]);
    expect([depth, colourType, interlace]).toEqual([8, 3, 0]);

    const paletteSize = chunks[1].data.length / 3;
    expect(Number.isInteger(paletteSize) && paletteSize >= 2 && paletteSize <= 256).toBe(true);

    // Every row: filter byte 0, then one palette index per pixel, each inside the palette.
    const raw = await inflate(chunks[2].data);
    expect(raw.length).toBe(height * (width + 1));
    for (let y = 0; y < height; y++) {
      const row = raw.subarray(y * (width + 1), (y + 1) * (width + 1));
      expect(row[0]).toBe(0);
      expect(Math.max(...row.subarray(1))).toBeLessThan(paletteSize);
    }
  });

  it("are 13 different images", () => {
    expect(new Set(Object.values(FLAGS)).size).toBe(13);
  });
});
