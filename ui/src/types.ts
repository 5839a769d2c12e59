export interface Settings {
  shortcut: string;
  mode: string;
  useSelection: boolean;
  sounds: boolean;
  autostart: boolean;
  email: string | null;
  name: string | null;
}

export interface AppState {
  signedIn: boolean;
  settings: Settings;
  server: string;
  canType: boolean;
  /** The combination as the desktop reports it, when the desktop binds it for Kivo; else empty. */
  shortcutDescription: string;
  /** One line when the user must bind the shortcut once in the desktop's settings or configuration; else empty. */
  shortcutHint: string;
  /** The exact commands or configuration lines to bind there, one a line. */
  shortcutCommands: string[];
  /** The label of a button that opens the desktop's shortcut settings at Kivo's entry; empty when there is none. */
  shortcutSettingsButton?: string;
  /** Why a lone key cannot work in this session; empty when it can. */
  soloUnavailable: string;
  /** Why no tray icon shows on this desktop and how to get one; empty when it shows. */
  trayMissing?: string;
  notch: boolean;
  version: string;
  platform: string;
  tab: string | null;
  misplaced: boolean;
  /** Why the sign-in form shows, when the server ended the session; else null. */
  signInNotice?: string | null;
}

/** A dictation whose text never reached the user, kept to be sent again; `at` is when it was recorded. */
export interface KeptDictation {
  id: string;
  at: number;
  app: string | null;
  /** Why it failed last, in French. */
  failure: string;
  /** Being sent again right now. */
  sending: boolean;
}

/** One history entry; `at` is in milliseconds since 1970. */
export interface HistoryItem {
  id?: number | null;
  text: string;
  title?: string | null;
  mode: string;
  app?: string | null;
  at: number | string | null;
}

export interface Placement {
  notch: boolean;
  notchWidth: number | null;
}

/** The island's states, as the native side writes them. */
export type IslandState = "idle" | "listening" | "thinking" | "done" | "error";

export interface IslandMessage {
  state: IslandState;
  label?: string | null;
  preview?: string | null;
  pasted?: boolean | null;
  sound?: boolean | null;
  placement?: Placement | null;
  /** The message's number in the order the native side sends them, from 1. */
  seq?: number | null;
}
