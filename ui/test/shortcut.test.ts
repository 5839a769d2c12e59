import { describe, expect, it } from "vitest";
import { displayShortcut, pickerStep, type KeyInput, type PickerStep } from "../src/main/shortcut";

describe("the key cap's text", () => {
  it.each([
    // value, on macOS, elsewhere
    ["Alt+Space", "⌥ Espace", "Alt + Espace"],
    ["Control+Shift+KeyD", "⌃ ⇧ D", "Ctrl + Maj + D"],
    ["Solo:Fn", "Fn", "Fn"],
    ["Solo:MetaRight", "⌘ droite", "Win droite"],
    ["Solo:AltRight", "⌥ droite", "Alt Gr"],
    ["Solo:ControlRight", "⌃ droite", "Ctrl droite"],
    ["Solo:ShiftRight", "ShiftRight", "ShiftRight"],
    ["Super+KeyK", "⌘ K", "Win + K"],
    ["Ctrl+Alt+Digit5", "⌃ ⌥ 5", "Ctrl + Alt + 5"],
    ["CommandOrControl+Shift+Space", "⌘ ⇧ Espace", "Ctrl + Maj + Espace"],
    ["Command+Option+KeyJ", "⌘ ⌥ J", "Command + Option + J"],
    ["Cmd+F5", "⌘ F5", "Cmd + F5"],
    ["F12", "F12", "F12"],
    // "Key" goes first, then "Digit": a code-like name keeps what is left
    ["Alt+KeyDigit1", "⌥ 1", "Alt + 1"],
    // names that merely look like table entries are not translated
    ["constructor+toString", "constructor toString", "constructor + toString"],
  ])("%s reads %s on macOS and %s elsewhere", (value, mac, other) => {
    expect(displayShortcut(value, "macos")).toBe(mac);
    expect(displayShortcut(value, "linux")).toBe(other);
  });
});

type Key = Partial<KeyInput> & Pick<KeyInput, "type" | "code" | "key">;
const down = (code: string, key: string, mods: Partial<KeyInput> = {}): Key => ({ type: "keydown", code, key, ...mods });
const up = (code: string, key: string, mods: Partial<KeyInput> = {}): Key => ({ type: "keyup", code, key, ...mods });

// Plays keys into a recording; the outcome is where it ended, or "recording" if it goes on.
function record(keys: Key[], loneAllowed = true): PickerStep["kind"] | string {
  let pending: string | null = null;
  for (const k of keys) {
    const step = pickerStep(pending, { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...k }, loneAllowed);
    if (step.kind === "cancel") return "cancel";
    if (step.kind === "save") return step.value;
    pending = step.pending;
  }
  return "recording";
}

describe("recording a shortcut", () => {
  it.each<[string, Key[], string]>([
    ["Right Command alone", [down("MetaRight", "Meta", { metaKey: true }), up("MetaRight", "Meta")], "Solo:MetaRight"],
    ["Right Command then K", [down("MetaRight", "Meta", { metaKey: true }), down("KeyK", "k", { metaKey: true })], "Super+KeyK"],
    ["Left Command alone", [down("MetaLeft", "Meta", { metaKey: true }), up("MetaLeft", "Meta")], "recording"],
    ["F5 alone", [down("F5", "F5")], "F5"],
    ["F11 with Shift", [down("ShiftLeft", "Shift", { shiftKey: true }), down("F11", "F11", { shiftKey: true })], "Shift+F11"],
    ["D alone", [down("KeyD", "d"), up("KeyD", "d")], "recording"],
    ["Escape", [down("Escape", "Escape")], "cancel"],
    ["Escape after a lone key", [down("AltRight", "Alt", { altKey: true }), down("Escape", "Escape", { altKey: true })], "cancel"],
    ["Right Shift alone", [down("ShiftRight", "Shift", { shiftKey: true }), up("ShiftRight", "Shift")], "Solo:ShiftRight"],
    ["AltGr alone, as Linux reports it", [down("AltRight", "AltGraph"), up("AltRight", "AltGraph")], "Solo:AltRight"],
    ["Right Control alone", [down("ControlRight", "Control", { ctrlKey: true }), up("ControlRight", "Control")], "Solo:ControlRight"],
    [
      "every modifier, in the fixed order whatever the order pressed",
      [down("KeyD", "D", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true })],
      "Control+Alt+Shift+Super+KeyD",
    ],
    ["Ctrl+Shift+5 keeps the physical key", [down("Digit5", "%", { ctrlKey: true, shiftKey: true })], "Control+Shift+Digit5"],
    ["Alt+Space", [down("Space", " ", { altKey: true })], "Alt+Space"],
    // A lone key is taken only if released before anything else happens
    [
      "Right Command, another modifier, release",
      [
        down("MetaRight", "Meta", { metaKey: true }),
        down("ShiftLeft", "Shift", { metaKey: true, shiftKey: true }),
        up("MetaRight", "Meta"),
      ],
      "recording",
    ],
    [
      "a lone key replaced by another lone key",
      [
        down("MetaRight", "Meta", { metaKey: true }),
        down("ControlRight", "Control", { ctrlKey: true, metaKey: true }),
        up("MetaRight", "Meta"),
        up("ControlRight", "Control"),
      ],
      "Solo:ControlRight",
    ],
    ["Super held alone as some layouts name it", [down("MetaLeft", "Super", { metaKey: true })], "recording"],
    ["the release of a key pressed before recording", [up("KeyA", "a"), up("MetaRight", "Meta")], "recording"],
    ["F1 with a three-digit look-alike", [down("F123", "F123")], "recording"],
  ])("%s", (_, keys, outcome) => {
    expect(record(keys)).toBe(outcome);
  });
});

describe("recording where lone keys cannot work", () => {
  it.each<[string, Key[], string]>([
    ["Right Control alone", [down("ControlRight", "Control", { ctrlKey: true }), up("ControlRight", "Control")], "recording"],
    ["Right Command alone", [down("MetaRight", "Meta", { metaKey: true }), up("MetaRight", "Meta")], "recording"],
    ["Right Control then D", [down("ControlRight", "Control", { ctrlKey: true }), down("KeyD", "d", { ctrlKey: true })], "Control+KeyD"],
    ["F5", [down("F5", "F5")], "F5"],
    ["Escape", [down("Escape", "Escape")], "cancel"],
  ])("%s", (_, keys, outcome) => {
    expect(record(keys, false)).toBe(outcome);
  });
});
