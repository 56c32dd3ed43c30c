import { useState } from "react";
import { translations } from "./i18n";
import type { Texts } from "./types";

const LANGUAGE_KEY = "qlm_language";

/** The page's language, kept across starts, and its texts. */
export function useLanguage() {
  const [lang, setLang] = useState<string>(() => localStorage.getItem(LANGUAGE_KEY) || "en");

  const table = translations as unknown as Record<string, Texts>;
  // Own keys only: a stored code such as "constructor" must not pick an Object prototype member.
  const t: Texts = Object.hasOwn(table, lang) ? table[lang] : table.en;

  const handleLanguageChange = (code: string) => {
    setLang(code);
    localStorage.setItem(LANGUAGE_KEY, code);
  };

  return { lang, t, handleLanguageChange };
}
