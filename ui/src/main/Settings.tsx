import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import type { AppState, Settings as SettingsRecord } from "../types";
import { presetsFor } from "./shortcut";
import { ShortcutPicker } from "./ShortcutPicker";
import { useAlive, useViewTimer } from "./view";

interface Props {
  state: AppState;
  refresh: () => Promise<void>;
}

const flashFor = 1500;

function Row({
  label,
  labelId,
  hint,
  liveHint = false,
  notes,
  children,
}: {
  label: string;
  labelId?: string;
  hint?: string | null;
  /** The hint is a status that changes while the page is shown: read out at each change. */
  liveHint?: boolean;
  notes?: ComponentChildren;
  children: ComponentChildren;
}) {
  return (
    <div class="row">
      <div class="row-text">
        <div class="label" id={labelId}>
          {label}
        </div>
        {/* A live region is announced only if it was already in the page when its text changed. */}
        {(hint || liveHint) && (
          <div class="hint" role={liveHint ? "status" : undefined}>
            {hint}
          </div>
        )}
        {notes}
      </div>
      {children}
    </div>
  );
}

const soloNoteId = "solo-unavailable";
const shortcutLabelId = "shortcut-label";

// What the desktop says of the shortcut, under it: the combination it actually binds, what the
// user must bind once in its settings (each command or configuration line on a line of its own,
// taken whole with one click), why lone keys cannot work. Each text is shown as sent; empty ones
// show nothing.
function ShortcutNotes({ state }: { state: AppState }) {
  const commands = state.shortcutCommands ?? [];
  return (
    <>
      {state.shortcutDescription && (
        <div class="hint shortcut-desktop">
          Retenu par le bureau : <span class="keys">{state.shortcutDescription}</span>
        </div>
      )}
      {(state.shortcutHint || commands.length > 0) && (
        <div class="hint shortcut-todo">
          {state.shortcutHint}
          {commands.map((command, i) => (
            <code class="command" key={i}>
              {command}
            </code>
          ))}
        </div>
      )}
      {state.shortcutSettingsButton && (
        <button type="button" class="btn shortcut-settings" onClick={() => invoke("open_shortcut_settings").catch(() => {})}>
          {state.shortcutSettingsButton}
        </button>
      )}
      {state.soloUnavailable && (
        <div class="hint solo-unavailable" id={soloNoteId}>
          {state.soloUnavailable}
        </div>
      )}
    </>
  );
}

function Switch({ label, on, onToggle }: { label: string; on: boolean; onToggle: () => void }) {
  return <button type="button" role="switch" class={on ? "switch on" : "switch"} aria-checked={on} aria-label={label} onClick={onToggle} />;
}

export function Settings({ state, refresh }: Props) {
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [updateStatus, setUpdateStatus] = useState<string | null>(null);
  const flashTimer = useViewTimer();
  const alive = useAlive();
  const updateRun = useRef(0);
  const errorLine = useRef<HTMLParagraphElement>(null);
  // The error line sits below every group: bring it into view, or a failed change near the top
  // would look as if nothing happened.
  useEffect(() => {
    if (saveError) errorLine.current?.scrollIntoView({ block: "nearest" });
  }, [saveError]);

  const settings = state.settings;
  const mac = state.platform === "macos";

  // Always the whole record, built from the state shown when the control was used: the native
  // side stores what it is sent.
  const save = async <K extends keyof SettingsRecord>(key: K, value: SettingsRecord[K]) => {
    setSaveError(null);
    try {
      await invoke("save_settings", { next: { ...settings, [key]: value } });
    } catch (text) {
      // The page state is left alone, so every control keeps showing the stored value; an
      // earlier "Enregistré" must not linger beside the error.
      if (!alive.current) return;
      setSaveError(String(text));
      setSaved(false);
      return;
    }
    // The user may have left the view meanwhile: the save stands, the flash is for nobody.
    if (alive.current) {
      setSaved(true);
      flashTimer.start(() => setSaved(false), flashFor);
    }
    await refresh();
  };

  // Whatever the request answers, or if it fails, the user is shown where to grant access unless
  // it is granted now; then the refresh tells what is granted.
  const allowTyping = async () => {
    const granted = await invoke("request_accessibility").catch(() => false);
    if (!granted) await invoke("open_privacy", { kind: "accessibility" }).catch(() => {});
    await refresh();
  };

  const checkUpdate = async () => {
    // The button stays usable; only the latest check may speak.
    const run = ++updateRun.current;
    const say = (text: string) => {
      if (run === updateRun.current && alive.current) setUpdateStatus(text);
    };
    try {
      const version = await invoke<string | null>("check_update");
      if (!version) {
        say("Kivo est à jour.");
        return;
      }
      say(`Version ${version} disponible, installation…`);
      // On success the application restarts; an answer means there was nothing to install.
      await invoke("install_update");
      say("Kivo est à jour.");
    } catch (text) {
      say(`Vérification impossible : ${String(text)}`);
    }
  };

  const signOut = async () => {
    try {
      await invoke("sign_out");
    } catch {
      // Not shown: the refresh tells whether the account is still signed in.
    }
    await refresh();
  };

  const quiet = (command: string, args?: Record<string, unknown>) => () => {
    invoke(command, args).catch(() => {});
  };

  const account = settings.name || settings.email || "";

  return (
    <>
      {mac && !state.canType && (
        <div class="banner">
          <span>
            Pour coller le texte là où est ton curseur, autorise Kivo dans Accessibilité. Sans cela, le texte est seulement copié.
          </span>
          <button type="button" class="btn" onClick={allowTyping}>
            Autoriser
          </button>
        </div>
      )}

      <section class="group">
        <h2>Dictée</h2>
        <div class="card">
          <Row
            label="Raccourci"
            labelId={shortcutLabelId}
            // The example is a key this keyboard has: the platform's first lone-key preset.
            hint={`Clique puis tape une combinaison, ou choisis une touche à maintenir seule (comme ${presetsFor(state.platform)[0].label}).`}
            notes={<ShortcutNotes state={state} />}
          >
            <ShortcutPicker
              value={settings.shortcut}
              platform={state.platform}
              labelledBy={shortcutLabelId}
              onPick={(v) => save("shortcut", v)}
              soloUnavailableId={state.soloUnavailable ? soloNoteId : null}
            />
          </Row>
          <Row
            label="Mode"
            hint={
              settings.mode === "hold" ? "Tu parles tant que tu maintiens le raccourci." : "Un appui pour commencer, un autre pour arrêter."
            }
          >
            <div class="seg" role="group" aria-label="Mode">
              <button type="button" aria-pressed={settings.mode === "hold"} onClick={() => save("mode", "hold")}>
                Maintenir pour parler
              </button>
              <button type="button" aria-pressed={settings.mode === "toggle"} onClick={() => save("mode", "toggle")}>
                Appuyer pour démarrer
              </button>
            </div>
          </Row>
          <Row label="Utiliser le texte sélectionné" hint="Sélectionne un email puis dis « réponds-lui que je ne peux pas jeudi ».">
            <Switch
              label="Utiliser le texte sélectionné"
              on={settings.useSelection}
              onToggle={() => save("useSelection", !settings.useSelection)}
            />
          </Row>
          <Row label="Sons" hint="Un son discret au début et à la fin de l’écoute.">
            <Switch label="Sons" on={settings.sounds} onToggle={() => save("sounds", !settings.sounds)} />
          </Row>
        </div>
        <p class="note">
          Dicte un texte, ou demande quelque chose : « rédige un email à Odile pour relancer le devis ». Le résultat est collé, copié, et
          gardé dans ta mémoire Kivo.
        </p>
      </section>

      <section class="group">
        <h2>Ordinateur</h2>
        <div class="card">
          <Row label="Ouvrir Kivo au démarrage">
            <Switch label="Ouvrir Kivo au démarrage" on={settings.autostart} onToggle={() => save("autostart", !settings.autostart)} />
          </Row>
          {mac && (
            <Row label="Micro" hint="Si rien ne s’enregistre, vérifie que Kivo a accès au micro.">
              <button type="button" class="btn" onClick={quiet("open_privacy", { kind: "microphone" })}>
                Ouvrir les réglages
              </button>
            </Row>
          )}
          <Row label={`Version ${state.version}`} hint={updateStatus} liveHint>
            <button type="button" class="btn" onClick={checkUpdate}>
              Rechercher une mise à jour
            </button>
          </Row>
        </div>
        {/* Without a tray icon the menu's items are only in the desktop's launcher: say so. */}
        {state.trayMissing && <p class="note tray-missing">{state.trayMissing}</p>}
      </section>

      <section class="group">
        <h2>Compte</h2>
        <div class="card">
          <Row label={account} hint={settings.email}>
            <button type="button" class="btn danger" onClick={signOut}>
              Se déconnecter
            </button>
          </Row>
        </div>
      </section>

      {saveError && (
        <p class="error" role="alert" ref={errorLine}>
          {saveError}
        </p>
      )}
      {/* Always in the page, empty between saves: a live region inserted with its text is often
          not read out. */}
      <p class="flash" role="status">
        {saved ? "Enregistré" : ""}
      </p>
    </>
  );
}
