import { useRef, useState, type ChangeEvent, type KeyboardEvent } from "react";
import { Lock, RefreshCw, Search, Smartphone, Trash2, Tv } from "lucide-react";
import {
  connectingLabel,
  descriptionText,
  discoveredHeading,
  manualHeading,
  pairedHeading,
} from "./i18n";
import type { DeviceRecord, DiscoveredDevice, PairedDeviceConfig, Texts } from "./types";

export interface DeviceModalProps {
  discovered: DiscoveredDevice[];
  paired: PairedDeviceConfig[];
  active: PairedDeviceConfig | null;
  isSearching: boolean;
  isConnecting: boolean;
  onSearch: () => void;
  onSelect: (device: PairedDeviceConfig) => void;
  onPair: (device: DeviceRecord, pin: string) => Promise<boolean>;
  onUnpair: (id: string) => void;
  onClose: () => void;
  t: Texts;
  initialPairDevice?: DeviceRecord | null;
}

const DEFAULT_PORT = 8444;
const IPV4_FORM = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;

/**
 * The address and port typed into the manual field, or null when the address is not four dotted
 * groups of digits. The port is read leniently ("8446abc" -> 8446) and is not range-checked.
 */
export function parseManualAddress(input: string): { ip: string; port: number } | null {
  const text = input.trim();
  let ip = text;
  let port = DEFAULT_PORT;
  if (text.includes(":")) {
    const pieces = text.split(":");
    ip = pieces[0];
    const parsed = parseInt(pieces[1], 10);
    if (!Number.isNaN(parsed)) port = parsed;
  }
  return IPV4_FORM.test(ip) ? { ip, port } : null;
}

const headingStyle = { fontWeight: 700, fontSize: "0.85rem", color: "var(--text-sec)" } as const;
const emptyLine = { color: "var(--text-hint)", fontSize: "0.8rem", padding: 16 } as const;
const smallButton = { padding: "6px 12px", fontSize: "0.75rem" } as const;

function DeviceInfo({ device }: { device: DeviceRecord }) {
  return (
    <div className="device-info">
      <div className="device-name" style={{ display: "flex", alignItems: "center", gap: 6 }}>
        {device.is_tv ? <Tv size={16} /> : <Smartphone size={16} />}
        <span>{device.name}</span>
      </div>
      <div className="device-ip">{device.ip}</div>
    </div>
  );
}

function Badge({ device, t }: { device: DeviceRecord; t: Texts }) {
  return (
    <span className={device.is_tv ? "device-badge tv" : "device-badge"}>
      {device.is_tv ? t.tv : t.mobile.toUpperCase()}
    </span>
  );
}

export function DeviceModal(props: DeviceModalProps) {
  const { discovered, paired, active, isSearching, isConnecting, t } = props;
  const [pairTarget, setPairTarget] = useState<DeviceRecord | null>(props.initialPairDevice ?? null);
  const [pinDigits, setPinDigits] = useState<string[]>(["", "", "", ""]);
  const [pinError, setPinError] = useState<string | null>(null);
  const [manualInput, setManualInput] = useState("");
  const pinRefs = useRef<(HTMLInputElement | null)[]>([]);

  // A device handed in later (another refused token) opens its PIN view too.
  const [seenInitial, setSeenInitial] = useState(props.initialPairDevice);
  if (props.initialPairDevice !== seenInitial) {
    setSeenInitial(props.initialPairDevice);
    if (props.initialPairDevice) setPairTarget(props.initialPairDevice);
  }

  const handleManualConnect = () => {
    const parsed = parseManualAddress(manualInput);
    if (!parsed) {
      window.alert(t.invalid_ip);
      return;
    }
    setPairTarget({
      ip: parsed.ip,
      id: "manual-" + parsed.ip.replaceAll(".", "-"),
      name: t.manual_device_name,
      port: parsed.port,
      is_tv: false,
    });
  };

  const handlePinChange = (i: number, e: ChangeEvent<HTMLInputElement>) => {
    let v = e.target.value;
    // What was typed or pasted last sits just before the caret, wherever the caret was: a digit
    // typed in front of the old one must replace it, not be dropped for it.
    if (v.length > 1) {
      const caret = e.target.selectionStart ?? v.length;
      v = v.charAt((caret > 0 ? caret : v.length) - 1);
    }
    if (v !== "" && !/^[0-9]$/.test(v)) return;
    setPinDigits((d) => d.map((x, j) => (j === i ? v : x)));
    if (v !== "" && i < 3) pinRefs.current[i + 1]?.focus();
  };

  const handlePinKeyDown = (i: number, e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Backspace" && pinDigits[i] === "" && i > 0) {
      // Keep the key from acting on the box that now has the focus: its digit stays until the
      // next Backspace.
      e.preventDefault();
      pinRefs.current[i - 1]?.focus();
    }
  };

  const handlePair = async () => {
    if (!pairTarget) return;
    const pin = pinDigits.join("");
    if (pin.length !== 4) {
      setPinError(t.enter_4_digit_pin);
      return;
    }
    setPinError(null);
    const ok = await props.onPair(pairTarget, pin);
    if (ok) {
      setPairTarget(null);
      setPinDigits(["", "", "", ""]);
    } else {
      setPinError(t.invalid_pin);
    }
  };

  const handleCancel = () => {
    setPairTarget(null);
    setPinError(null);
  };

  const closeButton = (
    <button
      onClick={props.onClose}
      aria-label="Close"
      style={{
        position: "absolute",
        top: 16,
        right: 16,
        background: "none",
        border: "none",
        color: "var(--text-sec)",
        fontSize: "1.1rem",
        cursor: "pointer",
      }}
    >
      ✕
    </button>
  );

  let body;
  if (pairTarget) {
    body = (
      <>
        <h2 className="modal-title">
          {t.pair} - {pairTarget.name}
        </h2>
        <p className="modal-desc">{t.enter_pin}</p>
        <div className="pin-input-container">
          {pinDigits.map((digit, i) => (
            <input
              key={i}
              id={`pin-${i}`}
              ref={(el) => {
                pinRefs.current[i] = el;
              }}
              className="pin-digit"
              type="text"
              inputMode="numeric"
              pattern="[0-9]*"
              autoComplete="off"
              value={digit}
              disabled={isConnecting}
              onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => handlePinChange(i, e)}
              onKeyDown={(e) => handlePinKeyDown(i, e)}
            />
          ))}
        </div>
        {pinError && <div className="pin-error">{pinError}</div>}
        {/* Two equal columns: as flex items the bordered Cancel would come out wider than Pair. */}
        <div style={{ display: "grid", gridTemplateColumns: "repeat(2, minmax(0, 1fr))", gap: 12, marginTop: 24 }}>
          <button className="btn-secondary" style={{ justifyContent: "center" }} disabled={isConnecting} onClick={handleCancel}>
            {t.cancel}
          </button>
          <button className="btn-primary" style={{ justifyContent: "center" }} disabled={isConnecting} onClick={handlePair}>
            {isConnecting ? connectingLabel(t) : t.pair}
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <h2 className="modal-title">{t.connect_device}</h2>
        <p className="modal-desc">{descriptionText(t)}</p>

        <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center", marginBottom: 16 }}>
          <span style={headingStyle}>{pairedHeading(t)}</span>
          <button className="btn-primary" style={smallButton} disabled={isSearching} onClick={props.onSearch}>
            {isSearching ? <RefreshCw size={14} className="status-dot pulsing" /> : <Search size={14} />}
            {t.search}
          </button>
        </div>
        <div className="device-list">
          {paired.length === 0 ? (
            <div style={emptyLine}>{t.no_device_connected}</div>
          ) : (
            paired.map((d) => {
              const isActive = active?.id === d.id;
              return (
                <div
                  key={d.id}
                  className={isActive ? "device-item active" : "device-item"}
                  style={
                    isActive
                      ? { borderLeft: "4px solid var(--primary)", background: "rgba(0, 137, 123, 0.08)" }
                      : { borderLeft: "1px solid var(--glass-border)" }
                  }
                  onClick={() => {
                    props.onSelect(d);
                    props.onClose();
                  }}
                >
                  <DeviceInfo device={d} />
                  <div
                    style={{ display: "flex", alignItems: "center", gap: 8 }}
                    onClick={(e) => e.stopPropagation()}
                  >
                    <Badge device={d} t={t} />
                    <button
                      aria-label="Unpair"
                      onClick={() => props.onUnpair(d.id)}
                      style={{ background: "none", border: "none", cursor: "pointer", color: "var(--danger)" }}
                    >
                      <Trash2 size={16} />
                    </button>
                  </div>
                </div>
              );
            })
          )}
        </div>

        <div style={{ ...headingStyle, textAlign: "left", marginBottom: 12 }}>
          {discoveredHeading(t, discovered.length)}
        </div>
        <div className="device-list" style={{ maxHeight: 150, overflowY: "auto" }}>
          {isSearching ? (
            <div style={{ textAlign: "center", color: "var(--text-sec)", fontSize: "0.8rem" }}>
              <RefreshCw size={14} className="status-dot pulsing" /> {t.search}...
            </div>
          ) : discovered.length === 0 ? (
            <div style={emptyLine}>{t.no_device_connected}</div>
          ) : (
            discovered.map((d) => (
              <div key={d.id} className="device-item" onClick={() => setPairTarget(d)}>
                <DeviceInfo device={d} />
                <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
                  <Badge device={d} t={t} />
                  <span style={{ fontSize: "0.75rem", color: "var(--primary-light)" }}>
                    <Lock size={12} /> {t.pair}
                  </span>
                </div>
              </div>
            ))
          )}
        </div>

        <div style={{ borderTop: "1px solid var(--glass-border)", marginTop: 20, paddingTop: 16, textAlign: "left" }}>
          <div style={{ ...headingStyle, marginBottom: 8 }}>{manualHeading(t)}</div>
          <div style={{ display: "flex", gap: 8 }}>
            <input
              type="text"
              value={manualInput}
              placeholder={`${t.ip_address} (e.g. 192.168.1.100)`}
              onChange={(e) => setManualInput(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && handleManualConnect()}
              style={{
                flex: 1,
                padding: "6px 12px",
                background: "rgba(0,0,0,0.2)",
                border: "1px solid var(--glass-border)",
                borderRadius: 4,
                color: "white",
                fontSize: "0.8rem",
                outline: "none",
              }}
            />
            <button className="btn-primary" style={smallButton} onClick={handleManualConnect}>
              {t.pair}
            </button>
          </div>
        </div>
      </>
    );
  }

  return (
    <div className="modal-overlay">
      <div className="modal-content glass-panel" style={{ maxWidth: 500, position: "relative" }}>
        {closeButton}
        {body}
      </div>
    </div>
  );
}

export default DeviceModal;
