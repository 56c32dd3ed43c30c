import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { DeviceModal, parseManualAddress, type DeviceModalProps } from "./DeviceModal";
import { translations } from "./test/fakeTexts";
import type { PairedDeviceConfig } from "./types";
import { useTurkishSystemCase } from "./test/turkishCase";

vi.mock("./i18n", () => import("./test/fakeTexts"));

describe("manual address", () => {
  it.each([
    ["192.168.1.100", { ip: "192.168.1.100", port: 8444 }],
    ["  192.168.1.100:8446  ", { ip: "192.168.1.100", port: 8446 }],
    ["192.168.1.100:8446:9", { ip: "192.168.1.100", port: 8446 }],
    ["192.168.1.100:", { ip: "192.168.1.100", port: 8444 }],
    ["192.168.1.100:abc", { ip: "192.168.1.100", port: 8444 }],
    ["192.168.1.100: 9000x", { ip: "192.168.1.100", port: 9000 }],
    ["300.1.1.1", { ip: "300.1.1.1", port: 8444 }],
    ["1921.168.1.1", null],
    ["192.168.1", null],
    ["phone.local", null],
    ["phone.local:8446", null],
    ["", null],
  ])("%j", (input, parsed) => {
    expect(parseManualAddress(input)).toEqual(parsed);
  });
});

const phone: PairedDeviceConfig = {
  ip: "10.0.0.5", id: "a", name: "Phone A", port: 8444, is_tv: false, auth_token: "t", cert_fingerprint: "",
};
const tv: PairedDeviceConfig = { ...phone, ip: "10.0.0.6", id: "b", name: "Living Room", is_tv: true };

function renderModal(over: Partial<DeviceModalProps> = {}) {
  const props: DeviceModalProps = {
    discovered: [],
    paired: [],
    active: null,
    isSearching: false,
    isConnecting: false,
    onSearch: vi.fn(),
    onSelect: vi.fn(),
    onPair: vi.fn(async () => true),
    onUnpair: vi.fn(),
    onClose: vi.fn(),
    t: translations.en,
    initialPairDevice: null,
    ...over,
  };
  const view = render(<DeviceModal {...props} />);
  return { props, view };
}

const boxes = () => [0, 1, 2, 3].map((i) => document.getElementById(`pin-${i}`) as HTMLInputElement);
const type = (i: number, value: string) => fireEvent.change(boxes()[i], { target: { value } });

describe("DeviceModal", () => {
  it("manual connect opens the PIN view for the typed address, or alerts", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { props } = renderModal({ t: translations.de });
    const field = screen.getByPlaceholderText("IP Address (e.g. 192.168.1.100)");
    fireEvent.change(field, { target: { value: "phone.local" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(alert).toHaveBeenCalledWith("Please enter a valid IP address.");
    expect(boxes()[0]).toBeNull();

    fireEvent.change(field, { target: { value: "192.168.1.100:8446" } });
    fireEvent.click(screen.getByRole("button", { name: "Pair" }));
    expect(screen.getByText("Pair - Android-Gerät (Manuell)")).toBeInTheDocument();
    "4321".split("").forEach((d, i) => type(i, d));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Pair" })));
    expect(props.onPair).toHaveBeenCalledWith(
      { ip: "192.168.1.100", id: "manual-192-168-1-100", name: "Android-Gerät (Manuell)", port: 8446, is_tv: false },
      "4321",
    );
  });

  it("PIN boxes take one digit each and move the focus as the user types", async () => {
    const user = userEvent.setup();
    renderModal({ initialPairDevice: phone });
    expect(screen.getByText("Pair - Phone A")).toBeInTheDocument();
    expect(document.activeElement?.id ?? "").not.toMatch(/^pin-/);
    await user.click(boxes()[0]);
    // Each step goes to whichever box has the focus then; nothing here moves the focus by hand.
    const steps: { keys?: string; paste?: string; focused: number; values: string[] }[] = [
      { keys: "7", focused: 1, values: ["7", "", "", ""] },
      { keys: "x", focused: 1, values: ["7", "", "", ""] },
      { keys: "4", focused: 2, values: ["7", "4", "", ""] },
      { keys: "1", focused: 3, values: ["7", "4", "1", ""] },
      { keys: "9", focused: 3, values: ["7", "4", "1", "9"] }, // nothing after the fourth box
      { keys: "{Backspace}", focused: 3, values: ["7", "4", "1", ""] },
      // Backspace in an empty box goes back without clearing the box before it.
      { keys: "{Backspace}", focused: 2, values: ["7", "4", "1", ""] },
      { keys: "{Backspace}", focused: 2, values: ["7", "4", "", ""] },
      { paste: "1234", focused: 3, values: ["7", "4", "4", ""] },
    ];
    const focusedBox = () => boxes().findIndex((b) => b === document.activeElement);
    for (const { keys, paste, focused, values } of steps) {
      if (keys !== undefined) await user.keyboard(keys);
      else await user.paste(paste!);
      // The step goes into the comparison so that a failure names it.
      const step = keys ?? paste;
      expect({ step, focused: focusedBox(), values: boxes().map((b) => b.value) }).toEqual({ step, focused, values });
    }
  });

  it("Pair asks for four digits, shows a failure and returns to the list on success", async () => {
    let answer = false;
    const onPair = vi.fn(async () => answer);
    const { props, view } = renderModal({ initialPairDevice: phone, onPair });
    ["1", "2", "3"].forEach((d, i) => type(i, d));
    fireEvent.click(screen.getByRole("button", { name: "Pair" }));
    expect(screen.getByText("Please enter a 4-digit PIN.")).toBeInTheDocument();
    expect(onPair).not.toHaveBeenCalled();

    type(3, "4");
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Pair" })));
    expect(onPair).toHaveBeenCalledWith(phone, "1234");
    expect(screen.getByText("Invalid PIN or connection refused.")).toBeInTheDocument();
    expect(boxes().map((b) => b.value)).toEqual(["1", "2", "3", "4"]);

    view.rerender(<DeviceModal {...props} onPair={onPair} isConnecting={true} />);
    expect(boxes().every((b) => b.disabled)).toBe(true);
    expect(screen.getByRole("button", { name: "Connect Device..." })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    view.rerender(<DeviceModal {...props} onPair={onPair} isConnecting={false} />);

    answer = true;
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Pair" })));
    expect(screen.getByText("PAIRED NAMES")).toBeInTheDocument();
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it("a digit typed into a filled box replaces its digit, wherever the caret is", async () => {
    const user = userEvent.setup();
    let answer = false;
    const onPair = vi.fn(async () => answer);
    renderModal({ initialPairDevice: phone, onPair });
    "1234".split("").forEach((d, i) => type(i, d));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Pair" })));
    expect(boxes().map((b) => b.value)).toEqual(["1", "2", "3", "4"]);

    // The caret where a click put it: before the old digit, after it, or the box selected as it
    // takes the focus (none given).
    const caretBefore: (number | null)[] = [0, null, 0, 1];
    await user.click(boxes()[0]);
    for (const [i, digit] of ["5", "6", "7", "8"].entries()) {
      expect(document.activeElement).toBe(boxes()[i]);
      const caret = caretBefore[i];
      if (caret !== null) boxes()[i].setSelectionRange(caret, caret);
      await user.keyboard(digit);
      expect({ box: i, value: boxes()[i].value }).toEqual({ box: i, value: digit });
    }
    answer = true;
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Pair" })));
    expect(onPair).toHaveBeenLastCalledWith(phone, "5678");
  });

  it("Cancel keeps the digits for the next PIN view", () => {
    renderModal({ discovered: [phone] });
    fireEvent.click(screen.getByText("Phone A"));
    type(0, "5");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByText("Phone A"));
    expect(boxes()[0]).toHaveValue("5");
  });

  it("lists paired and discovered devices with their headings, in Turkish too", () => {
    const { props, view } = renderModal({ paired: [phone, tv], active: tv, discovered: [phone, tv] });
    expect(screen.getByText("PAIRED NAMES")).toBeInTheDocument();
    expect(screen.getByText("SEARCHED NAMES (2)")).toBeInTheDocument();
    expect(screen.getByText("CONNECT DEVICE (MOBILE)")).toBeInTheDocument();
    const rows = document.querySelectorAll(".device-list")[0].querySelectorAll(".device-item");
    expect(rows[1]).toHaveClass("active");
    expect(rows[0]).not.toHaveClass("active");
    expect(rows[1].querySelector(".device-badge.tv")).toHaveTextContent(/^TV$/);

    fireEvent.click(rows[0].querySelector("button")!);
    expect(props.onUnpair).toHaveBeenCalledWith("a");
    expect(props.onSelect).not.toHaveBeenCalled();
    fireEvent.click(rows[0]);
    expect(props.onSelect).toHaveBeenCalledWith(phone);
    expect(props.onClose).toHaveBeenCalled();

    view.rerender(<DeviceModal {...props} t={translations.tr} isSearching={true} />);
    expect(screen.getByText("EŞLEŞTIRED ADS")).toBeInTheDocument();
    expect(screen.getByText("ARAED ADS (2)")).toBeInTheDocument();
    expect(screen.getByText(/Ara\.\.\./)).toBeInTheDocument();
    expect(screen.getAllByText("Living Room")).toHaveLength(1); // the results hide while searching
  });
  it("upper-cases its headings and badges the same way under a Turkish system locale", () => {
    const restore = useTurkishSystemCase();
    try {
      renderModal({ paired: [phone], discovered: [phone] });
      expect(screen.getByText("PAIRED NAMES")).toBeInTheDocument();
      expect(screen.getByText("SEARCHED NAMES (1)")).toBeInTheDocument();
      expect(screen.getByText("CONNECT DEVICE (MOBILE)")).toBeInTheDocument();
      expect([...document.querySelectorAll(".device-badge")].map((b) => b.textContent)).toEqual(["MOBILE", "MOBILE"]);
    } finally {
      restore();
    }
  });
});
