// A stand-in for the native side, installed in the page before its scripts run. It answers the
// commands as the application does (its own small state: account, settings, history) and
// records every call. Tests steer it through window.__kivo: make a command fail, or hold its
// answers until released. It is serialised into the page: it must not use anything from outside.
import type { AppState, HistoryItem, KeptDictation, Placement, Settings } from "../../src/types";

export interface NativeConfig {
  state?: Partial<Omit<AppState, "settings">> & { settings?: Partial<Settings> };
  history?: HistoryItem[];
  kept?: KeptDictation[];
  placement?: Placement;
  /** An island message the native side sends the moment island_ready arrives, before answering. */
  messageOnReady?: unknown;
  /** Tone synthesis replaced by a recorder (window.__tones, window.__audioContexts). */
  fakeAudio?: boolean | "broken";
  /** Commands whose answers wait from the start (see release). */
  hold?: string[];
  now?: number;
}

interface Call {
  cmd: string;
  args: Record<string, unknown>;
  t: number;
}

interface Steering {
  calls: Call[];
  state: AppState;
  history: HistoryItem[];
  kept: KeptDictation[];
  fail: Record<string, string>;
  answer: Record<string, unknown>;
  hold: Record<string, boolean>;
  /** Answers the held calls of `cmd` (only the newest with `newest`); how many were answered. */
  release: (cmd: string, newest?: boolean) => number;
  /** When each input event reached the page (page clock). */
  inputs: number[];
}

declare global {
  interface Window {
    __kivo: Steering;
    __tones: unknown[];
    __audioContexts: unknown[];
  }
}

export function installFakeNative(config: NativeConfig) {
  const settings: Settings = {
    shortcut: "Alt+Space",
    mode: "hold",
    useSelection: false,
    sounds: true,
    autostart: false,
    email: null,
    name: null,
    ...(config.state?.settings ?? {}),
  };
  const state: AppState = {
    signedIn: false,
    server: "http://127.0.0.1:1",
    canType: true,
    shortcutDescription: "",
    shortcutHint: "",
    shortcutCommands: [],
    soloUnavailable: "",
    notch: false,
    version: "1.0.4",
    platform: "linux",
    tab: null,
    misplaced: false,
    ...(config.state ?? {}),
    settings,
  };
  const accounts: Record<string, string | null> = { "lea@example.fr": "Léa Martin", "sam@example.fr": null };
  const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v ?? null));
  const held: { cmd: string; run: () => void }[] = [];

  const k: Steering = {
    calls: [],
    state,
    history: copy(config.history ?? []),
    kept: copy(config.kept ?? []),
    fail: {},
    answer: {},
    hold: Object.fromEntries((config.hold ?? []).map((cmd) => [cmd, true])),
    inputs: [],
    release(cmd, newest = false) {
      let mine = held.filter((h) => h.cmd === cmd);
      if (newest) mine = mine.slice(-1);
      for (const h of mine) held.splice(held.indexOf(h), 1);
      mine.forEach((h) => h.run());
      return mine.length;
    },
  };
  window.__kivo = k;
  window.addEventListener("input", () => k.inputs.push(Date.now()), true);

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    app_state: () => {
      const answer = copy(k.state);
      k.state.tab = null; // handed out once
      return answer;
    },
    sign_in: ({ email, password }) => {
      const address = String(email);
      if (!(address in accounts) || password !== "kivo-demo") throw "E-mail ou mot de passe incorrect.";
      k.state.signedIn = true;
      k.state.settings.email = address;
      k.state.settings.name = accounts[address] ?? "";
      return copy(k.state.settings);
    },
    sign_out: () => {
      k.state.signedIn = false;
      k.state.settings.email = null;
      k.state.settings.name = null;
      return null;
    },
    save_settings: ({ next }) => {
      const n = next as Settings;
      k.state.settings = { ...n, email: k.state.settings.email, name: k.state.settings.name };
      return copy(k.state.settings);
    },
    history: ({ q }) => {
      const needle = String(q).trim().toLowerCase();
      return copy(k.history.filter((item) => item.text.toLowerCase().includes(needle)));
    },
    copy_text: () => true,
    kept: () => copy(k.kept),
    // Sent, and so no longer kept (a test makes it fail with `fail`).
    retry_kept: ({ id }) => {
      k.kept = k.kept.filter((item) => item.id !== id);
      return null;
    },
    delete_kept: ({ id }) => {
      k.kept = k.kept.filter((item) => item.id !== id);
      return null;
    },
    check_update: () => null,
    install_update: () => null,
    request_accessibility: () => k.state.canType,
    open_privacy: () => null,
    open_shortcut_settings: () => null,
    open_kivo: () => null,
    island_ready: () => copy(config.placement ?? { notch: false, notchWidth: 0 }),
    island_rest: () => null,
    island_area: () => null,
  };

  const answer = (cmd: string, args: Record<string, unknown>) => {
    if (cmd in k.fail) return { err: k.fail[cmd] };
    if (cmd in k.answer) return { ok: copy(k.answer[cmd]) };
    const body = commands[cmd];
    if (!body) return { err: `Commande inconnue : « ${cmd} ».` };
    try {
      return { ok: body(args) };
    } catch (text) {
      return { err: String(text) };
    }
  };

  window.webkit = {
    messageHandlers: {
      kivo: {
        postMessage({ cmd, args }) {
          k.calls.push({ cmd, args: copy(args), t: Date.now() });
          if (cmd === "island_ready" && config.messageOnReady)
            window.dispatchEvent(new CustomEvent("kivo:island", { detail: copy(config.messageOnReady) }));
          // A held command answers when released, from the state at that moment.
          if (k.hold[cmd]) return new Promise((done) => held.push({ cmd, run: () => done(answer(cmd, args)) }));
          return Promise.resolve(answer(cmd, args));
        },
      },
    },
  };

  if (config.fakeAudio) {
    // Each tone (an oscillator and the gain after it) and each context are recorded apart.
    const tones: Record<string, unknown>[] = (window.__tones = []);
    const contexts: Record<string, unknown>[] = (window.__audioContexts = []);
    const param = (log: unknown[][]) => ({
      setValueAtTime: (v: number, t: number) => log.push(["set", v, t]),
      exponentialRampToValueAtTime: (v: number, t: number) => log.push(["ramp", v, t]),
    });
    const broken = config.fakeAudio === "broken";
    class FakeAudioContext {
      currentTime = 2.5;
      state = "running";
      destination = { node: "output" };
      record: Record<string, unknown> = { openedAt: Date.now(), closedAt: null, suspendedAt: [], resumedAt: [] };
      tone: Record<string, unknown> | null = null;
      constructor() {
        if (broken) throw new Error("no audio output");
        contexts.push(this.record);
      }
      createOscillator() {
        const r: Record<string, unknown> = { context: contexts.indexOf(this.record), frequency: [], gain: [], links: [] };
        this.tone = r;
        tones.push(r);
        return {
          node: "oscillator",
          type: "sine",
          frequency: param(r.frequency as unknown[][]),
          connect(to: { node: string }) {
            (r.links as string[]).push(`oscillator→${to.node}`);
          },
          start(t: number) {
            r.start = t;
            r.wave = this.type;
          },
          stop(t: number) {
            r.stop = t;
          },
        };
      }
      createGain() {
        const r = this.tone!;
        return {
          node: "gain",
          gain: param(r.gain as unknown[][]),
          connect(to: { node: string }) {
            (r.links as string[]).push(`gain→${to.node}`);
          },
        };
      }
      close() {
        this.state = "closed";
        this.record.closedAt = Date.now();
        return Promise.resolve();
      }
      suspend() {
        this.state = "suspended";
        (this.record.suspendedAt as number[]).push(Date.now());
        return Promise.resolve();
      }
      resume() {
        this.state = "running";
        (this.record.resumedAt as number[]).push(Date.now());
        return Promise.resolve();
      }
    }
    (window as unknown as { AudioContext: unknown }).AudioContext = FakeAudioContext;
  }
}
