// The shortcut setting as the picker shows and records it. A shortcut is either a combination
// ("Control+Shift+KeyD": modifier names, then a physical key code) or "Solo:" and one modifier key
// held alone ("Solo:MetaRight").

export interface Preset {
  label: string;
  value: string;
}

const macPresets: Preset[] = [
  { label: "⌘ droite", value: "Solo:MetaRight" },
  { label: "⌥ droite", value: "Solo:AltRight" },
  { label: "Fn", value: "Solo:Fn" },
  { label: "⌃ droite", value: "Solo:ControlRight" },
];

const otherPresets: Preset[] = [
  { label: "Ctrl droite", value: "Solo:ControlRight" },
  { label: "Alt Gr", value: "Solo:AltRight" },
  { label: "Win droite", value: "Solo:MetaRight" },
];

export function presetsFor(platform: string): Preset[] {
  return platform === "macos" ? macPresets : otherPresets;
}

const macSymbols: Record<string, string> = {
  Alt: "⌥",
  Option: "⌥",
  Shift: "⇧",
  Ctrl: "⌃",
  Control: "⌃",
  Super: "⌘",
  Command: "⌘",
  Cmd: "⌘",
  CommandOrControl: "⌘",
  Space: "Espace",
};

const otherSymbols: Record<string, string> = {
  Alt: "Alt",
  Shift: "Maj",
  Ctrl: "Ctrl",
  Control: "Ctrl",
  Super: "Win",
  CommandOrControl: "Ctrl",
  Space: "Espace",
};

const solo = "Solo:";

/** The text the key cap shows for a stored shortcut. */
export function displayShortcut(value: string, platform: string): string {
  const mac = platform === "macos";
  if (value.startsWith(solo)) {
    // A preset of the other platform still reads better than a raw key code.
    const preset =
      presetsFor(platform).find((p) => p.value === value) ?? presetsFor(mac ? "other" : "macos").find((p) => p.value === value);
    return preset ? preset.label : value.slice(solo.length);
  }
  const symbols = mac ? macSymbols : otherSymbols;
  return value
    .split("+")
    .map((part) => (Object.hasOwn(symbols, part) ? symbols[part] : part.replace(/^Key/, "").replace(/^Digit/, "")))
    .join(mac ? " " : " + ");
}

/** What the picker needs of a keyboard event. */
export interface KeyInput {
  type: "keydown" | "keyup";
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** Where a recording stands after one key event. */
export type PickerStep = { kind: "recording"; pending: string | null } | { kind: "cancel" } | { kind: "save"; value: string };

// Modifiers that can be held alone as the trigger: only right-hand ones, so the left-hand keys
// keep their everyday use.
const loneKeys = new Set(["MetaRight", "AltRight", "ControlRight", "ShiftRight"]);
// Key values of modifier keys: pressing one of these alone never makes a combination. The last
// three are what some keyboard layouts report for Super and AltGr.
const modifierKeys = new Set(["Control", "Alt", "Shift", "Meta", "OS", "Super", "Hyper", "AltGraph"]);
const functionKey = /^F\d{1,2}$/;

/**
 * One key event while recording. `pending` is the lone modifier pressed so far, if any: it
 * becomes the shortcut when it is released without another key in between. Where the desktop
 * cannot report a lone key (`loneAllowed` false), those keys are modifiers like any other.
 */
export function pickerStep(pending: string | null, e: KeyInput, loneAllowed = true): PickerStep {
  if (e.type === "keyup") {
    if (pending !== null && e.code === pending) return { kind: "save", value: solo + pending };
    return { kind: "recording", pending };
  }
  if (e.key === "Escape") return { kind: "cancel" };
  if (loneAllowed && loneKeys.has(e.code)) return { kind: "recording", pending: e.code };
  if (modifierKeys.has(e.key)) return { kind: "recording", pending: null };
  const held: string[] = [];
  if (e.ctrlKey) held.push("Control");
  if (e.altKey) held.push("Alt");
  if (e.shiftKey) held.push("Shift");
  if (e.metaKey) held.push("Super");
  if (held.length === 0 && !functionKey.test(e.code)) return { kind: "recording", pending: null };
  return { kind: "save", value: [...held, e.code].join("+") };
}
