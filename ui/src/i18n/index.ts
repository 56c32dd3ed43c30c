// The page's texts in its 13 languages, the language menu's entries and their flags.
import { FLAGS } from "./flags";
import { LANGUAGE_CODES, type Language, type LanguageCode, type TextTable } from "./types";
import ar from "./locales/ar";
import de from "./locales/de";
import en from "./locales/en";
import es from "./locales/es";
import fr from "./locales/fr";
import hi from "./locales/hi";
import id from "./locales/id";
import ja from "./locales/ja";
import ko from "./locales/ko";
import pt from "./locales/pt";
import ru from "./locales/ru";
import tr from "./locales/tr";
import uk from "./locales/uk";

export { FLAGS };
export { TEXT_KEYS, LANGUAGE_CODES } from "./types";
export type { Language, LanguageCode, TextKey, TextTable } from "./types";
export {
  connectingLabel,
  descriptionText,
  discoveredHeading,
  emptyFolderText,
  manualHeading,
  pairedHeading,
} from "./compose";

export const translations: Readonly<Record<LanguageCode, TextTable>> = {
  en, ar, de, es, fr, hi, id, ja, ko, pt, ru, tr, uk,
};

const NAMES: Readonly<Record<LanguageCode, string>> = {
  en: "English",
  ar: "العربية",
  de: "Deutsch",
  es: "Español",
  fr: "Français",
  hi: "हिन्दी",
  id: "Bahasa Indonesia",
  ja: "日本語",
  ko: "한국어",
  pt: "Português",
  ru: "Русский",
  tr: "Türkçe",
  uk: "Українська",
};

/** The language menu's entries, in menu order. */
export const LANGUAGES: readonly Language[] = LANGUAGE_CODES.map((code) => ({
  code,
  name: NAMES[code],
  flag: FLAGS[code],
}));

/**
 * True for the 13 codes that have a table. An own-property test, so that a stored value such as
 * "constructor" or "__proto__" is not mistaken for a language.
 */
export function isLanguageCode(code: unknown): code is LanguageCode {
  return typeof code === "string" && Object.prototype.hasOwnProperty.call(translations, code);
}

/** The text table of a language code; the English one for any code without a table. */
export function textsFor(code: string | null | undefined): TextTable {
  return isLanguageCode(code) ? translations[code] : translations.en;
}

/** The menu entry of a code, or undefined when the code has none (the menu button shows nothing). */
export function languageFor(code: string | null | undefined): Language | undefined {
  return LANGUAGES.find((language) => language.code === code);
}
