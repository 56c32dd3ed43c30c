import type { RefObject } from "react";
import { LANGUAGES } from "./i18n";

interface Language {
  code: string;
  name: string;
  flag: string;
}

export interface LanguageMenuProps {
  lang: string;
  isOpen: boolean;
  onToggle: () => void;
  onChoose: (code: string) => void;
  boxRef: RefObject<HTMLDivElement | null>;
}

const flagStyle = { width: 20, height: 14, objectFit: "contain", borderRadius: 1 } as const;

export function LanguageMenu({ lang, isOpen, onToggle, onChoose, boxRef }: LanguageMenuProps) {
  const languages = LANGUAGES as unknown as Language[];
  const current = languages.find((l) => l.code === lang);
  return (
    <div ref={boxRef} style={{ position: "relative", marginRight: 12 }}>
      <button
        onClick={onToggle}
        style={{
          height: 36,
          padding: "6px 12px",
          fontSize: "0.85rem",
          borderRadius: "var(--radius-sm)",
          background: "rgba(255, 255, 255, 0.05)",
          border: "1px solid var(--glass-border)",
          color: "var(--text)",
          display: "flex",
          alignItems: "center",
          gap: 8,
          cursor: "pointer",
        }}
      >
        {current && <img src={current.flag} alt="" style={flagStyle} />}
        {current && <span>{current.name}</span>}
      </button>
      {isOpen && (
        <div
          role="menu"
          style={{
            position: "absolute",
            top: 42,
            right: 0,
            // As wide as the longest name on one line, and never narrower than before.
            width: "max-content",
            minWidth: 180,
            background: "var(--surface)",
            border: "1px solid var(--glass-border)",
            borderRadius: "var(--radius-sm)",
            boxShadow: "var(--shadow-lg)",
            zIndex: 1000,
            maxHeight: 250,
            overflowY: "auto",
            padding: "4px 0",
          }}
        >
          {languages.map((l) => (
            <button
              key={l.code}
              role="menuitem"
              onClick={() => onChoose(l.code)}
              style={{
                width: "100%",
                border: "none",
                padding: "8px 12px",
                fontSize: "0.85rem",
                color: "white",
                textAlign: "left",
                display: "flex",
                alignItems: "center",
                gap: 10,
                whiteSpace: "nowrap",
                cursor: "pointer",
                background: l.code === lang ? "rgba(255, 255, 255, 0.08)" : "none",
              }}
            >
              <img src={l.flag} alt="" style={flagStyle} />
              <span>{l.name}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export default LanguageMenu;
