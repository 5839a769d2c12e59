// The island's decisions, kept apart from the drawing so they can be checked as tables.
import type { IslandMessage, IslandState, Placement } from "../types";

export const defaultPlacement: Placement = { notch: false, notchWidth: 180 };

export const barCount = 18;
export const restingLevel = 0.05;
const levelFloor = 0.06;

export function restingBars(): number[] {
  return Array(barCount).fill(restingLevel);
}

/** The bars after one `level` event: the oldest leaves on the left, the newest comes in on the right. */
export function pushLevel(bars: number[], level: number): number[] {
  return [...bars.slice(1), Math.max(levelFloor, level)];
}

export function barHeight(v: number): number {
  return Math.round(4 + 26 * v);
}

export function barOpacity(v: number): number {
  return 0.45 + 0.55 * v;
}

/** How long a state stays before the pill returns to idle by itself (null: until the next message). */
export function idleDelay(state: IslandState): number | null {
  if (state === "done") return 2600;
  if (state === "error") return 3400;
  return null;
}

export type Tone = "start" | "stop";

/** The tone a message plays, given the state before it. */
export function toneFor(previous: IslandState, message: IslandMessage): Tone | null {
  if (message.sound !== true) return null;
  if (message.state === "listening" && previous !== "listening") return "start";
  if (previous === "listening" && message.state !== "listening") return "stop";
  return null;
}

export interface Geometry {
  width: number;
  height: number;
  /** top, sides, bottom */
  padding: [number, number, number];
}

/** The pill's content size and padding for a state (the padding is added outside the size). */
export function pillGeometry(state: IslandState, placement: Placement): Geometry {
  const notch = placement.notch === true;
  const d = notch ? 34 : 8;
  switch (state) {
    case "idle":
      return { width: placement.notchWidth ?? 0, height: notch ? 32 : 30, padding: [0, 18, 0] };
    case "done":
    case "error":
      return { width: 420, height: d + 62, padding: [d, 22, 10] };
    default:
      return { width: 340, height: d + 54, padding: [d, 20, 10] };
  }
}

/** The orb's glow: the live level while listening, a steady glow otherwise. */
export function orbLevel(state: IslandState, level: number): number {
  if (state === "listening") return level;
  return state === "thinking" ? 0.4 : 0.2;
}

/** The progress text while thinking: its trailing "…" gives way to the animated dots. */
export function thinkingText(label: string | null | undefined): string {
  return (label || "Transcription").replace(/…$/, "");
}

/** Everything the island draws, and the one thing it remembers without drawing it. */
export interface IslandModel {
  message: IslandMessage;
  placement: Placement;
  /** The state of the last message handled; a return to idle by timer leaves it alone. */
  previous: IslandState;
  bars: number[];
  level: number;
  /**
   * The number of the last message handled (0 before any, or when it had none), which the native
   * side is given back once the page comes to rest: a return to idle by timer keeps it.
   */
  seq: number;
}

export const initialModel: IslandModel = {
  message: { state: "idle" },
  placement: defaultPlacement,
  previous: "idle",
  bars: restingBars(),
  level: 0,
  seq: 0,
};

export type IslandEvent =
  | { kind: "island"; message: IslandMessage }
  | { kind: "level"; value: number }
  | { kind: "placement"; placement: Placement }
  | { kind: "timeout" };

/** What the page must do besides drawing: play a tone, and replace the return-to-idle timer. */
export interface Effects {
  tone: Tone | null;
  /** undefined: leave the timer as it is; null: cancel it; a number: cancel it and start one of that many ms. */
  timer?: number | null;
}

/** A message's number; 0 when it has none that the native side could have given. */
export function messageNumber(message: IslandMessage): number {
  const seq = message.seq;
  return typeof seq === "number" && Number.isSafeInteger(seq) && seq >= 0 ? seq : 0;
}

export function islandStep(model: IslandModel, event: IslandEvent): [IslandModel, Effects] {
  switch (event.kind) {
    case "island": {
      const m = event.message;
      const next: IslandModel = {
        ...model,
        placement: m.placement ?? model.placement,
        previous: m.state,
        message: m,
        bars: m.state === "listening" ? model.bars : restingBars(),
        seq: messageNumber(m),
      };
      return [next, { tone: toneFor(model.previous, m), timer: idleDelay(m.state) }];
    }
    case "level":
      return [{ ...model, level: event.value, bars: pushLevel(model.bars, event.value) }, { tone: null }];
    case "placement":
      return [{ ...model, placement: event.placement }, { tone: null }];
    case "timeout":
      return [
        { ...model, message: { state: "idle" } },
        { tone: null, timer: null },
      ];
  }
}

/** A part of the window, in CSS pixels from its top left: a box whose two bottom corners are rounded. */
export interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

/** Whether the pill shows anything: the idle pill is invisible, except as a notch's band. */
export function pillShows(state: IslandState, placement: Placement): boolean {
  return state !== "idle" || placement.notch === true;
}

/** The smallest area in whole pixels that holds a box laid out at fractional positions. */
export function areaAround(box: { left: number; top: number; right: number; bottom: number }, radius: number): Area {
  const x = Math.floor(box.left);
  const y = Math.floor(box.top);
  return { x, y, width: Math.ceil(box.right) - x, height: Math.ceil(box.bottom) - y, radius: Math.round(radius) };
}

export function sameArea(a: Area | null, b: Area | null): boolean {
  if (a === null || b === null) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.radius === b.radius;
}
