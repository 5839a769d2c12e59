import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { displayShortcut, pickerStep, presetsFor } from "./shortcut";

interface Props {
  value: string;
  platform: string;
  onPick: (value: string) => void;
  /** The element saying why lone keys cannot work, when they cannot. */
  soloUnavailableId?: string | null;
  /** The element naming the setting; the key cap is read as that name, then what it shows. */
  labelledBy?: string;
}

const keycapId = "shortcut-keycap";

const lone = (value: string) => value.startsWith("Solo:");

export function ShortcutPicker({ value, platform, onPick, soloUnavailableId, labelledBy }: Props) {
  const loneAllowed = !soloUnavailableId;
  const [recording, setRecording] = useState(false);
  // The page state may be refreshed while the user is still choosing keys: save through the
  // latest callback, which knows the current settings.
  const pick = useRef(onPick);
  pick.current = onPick;

  useLayoutEffect(() => {
    if (!recording) return;
    let pending: string | null = null;
    const onKey = (event: KeyboardEvent) => {
      // Keys pressed for the shortcut must not also act on the page (Space, Enter, Tab, …).
      if (event.type === "keydown") event.preventDefault();
      const step = pickerStep(pending, event as KeyboardEvent & { type: "keydown" | "keyup" }, loneAllowed);
      if (step.kind === "recording") {
        pending = step.pending;
        return;
      }
      setRecording(false);
      if (step.kind === "save") pick.current(step.value);
    };
    // Capture on window: the picker sees every key before any other handler of the page.
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKey, true);
    };
  }, [recording, loneAllowed]);

  return (
    <div class="picker">
      <button
        type="button"
        id={keycapId}
        aria-labelledby={labelledBy ? `${labelledBy} ${keycapId}` : undefined}
        class={recording ? "keycap recording" : "keycap"}
        aria-pressed={recording}
        onClick={() => setRecording((on) => !on)}
      >
        {recording ? "Tape ta combinaison ou une touche seule…" : displayShortcut(value, platform)}
      </button>
      <div class="chips">
        {presetsFor(platform).map((preset) => (
          <button
            type="button"
            key={preset.value}
            class={preset.value === value ? "chip on" : "chip"}
            aria-pressed={preset.value === value}
            disabled={!loneAllowed && lone(preset.value)}
            aria-describedby={!loneAllowed && lone(preset.value) ? soloUnavailableId! : undefined}
            onClick={() => {
              setRecording(false);
              onPick(preset.value);
            }}
          >
            {preset.label}
          </button>
        ))}
      </div>
    </div>
  );
}
