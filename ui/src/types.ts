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
  notch: boolean;
  version: string;
  platform: string;
  tab: string | null;
  misplaced: boolean;
}

export interface Placement {
  notch: boolean;
  notchWidth: number | null;
}

export interface IslandMessage {
  state: string;
  label: string;
  preview: string;
  pasted: boolean;
  sound: string | null;
  placement: Placement;
}
