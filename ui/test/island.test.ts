import { describe, expect, it } from "vitest";
import {
  areaAround,
  barHeight,
  barOpacity,
  initialModel,
  islandStep,
  pillGeometry,
  pillShows,
  sameArea,
  thinkingText,
  type IslandEvent,
  type IslandModel,
} from "../src/island/logic";
import type { IslandMessage, IslandState, Placement } from "../src/types";

const notched = { notch: true, notchWidth: 200 };
const flat = { notch: false, notchWidth: 0 };

describe("pill geometry", () => {
  it.each<[IslandState, Placement, number, number, number[]]>([
    // state, placement, width, height, padding
    ["idle", notched, 200, 32, [0, 18, 0]],
    ["idle", flat, 0, 30, [0, 18, 0]],
    ["idle", { notch: false, notchWidth: 180 }, 180, 30, [0, 18, 0]],
    ["listening", notched, 340, 88, [34, 20, 10]],
    ["listening", flat, 340, 62, [8, 20, 10]],
    ["thinking", flat, 340, 62, [8, 20, 10]],
    ["done", notched, 420, 96, [34, 22, 10]],
    ["done", flat, 420, 70, [8, 22, 10]],
    ["error", flat, 420, 70, [8, 22, 10]],
    // A state this page does not know, should a newer native side send one: drawn as work in progress.
    ["sleeping" as IslandState, notched, 340, 88, [34, 20, 10]],
  ])("%s with %o", (state, placement, width, height, padding) => {
    expect(pillGeometry(state, placement)).toEqual({ width, height, padding });
  });
});

describe("the area the pill covers", () => {
  it.each<[IslandState, Placement, boolean]>([
    ["idle", flat, false],
    ["idle", notched, true],
    ["listening", flat, true],
    ["thinking", flat, true],
    ["done", flat, true],
    ["error", notched, true],
  ])("%s with %o shows something: %s", (state, placement, shows) => {
    expect(pillShows(state, placement)).toBe(shows);
  });

  it.each([
    // a box laid out at fractional positions, and the whole pixels that hold it
    [{ left: 40, top: 0, right: 420, bottom: 80 }, 24, { x: 40, y: 0, width: 380, height: 80, radius: 24 }],
    [{ left: 40.4, top: 0, right: 419.6, bottom: 79.2 }, 24, { x: 40, y: 0, width: 380, height: 80, radius: 24 }],
    [{ left: -2, top: 0, right: 462, bottom: 88 }, 23.6, { x: -2, y: 0, width: 464, height: 88, radius: 24 }],
  ])("%o, radius %d: %o", (box, radius, area) => {
    expect(areaAround(box, radius)).toEqual(area);
  });

  it("tells areas apart by every member, and nothing from something", () => {
    const a = { x: 40, y: 0, width: 380, height: 80, radius: 24 };
    expect(sameArea(a, { ...a })).toBe(true);
    expect(sameArea(null, null)).toBe(true);
    expect(sameArea(a, null)).toBe(false);
    expect(sameArea(null, a)).toBe(false);
    for (const key of Object.keys(a) as (keyof typeof a)[]) expect(sameArea(a, { ...a, [key]: a[key] + 1 })).toBe(false);
  });
});

// Plays events into the island; what it did: tones, timer changes, and the final model.
function play(events: IslandEvent[]) {
  let model: IslandModel = initialModel;
  const tones: string[] = [];
  const timers: (number | null)[] = [];
  for (const event of events) {
    const [next, effects] = islandStep(model, event);
    model = next;
    if (effects.tone) tones.push(effects.tone);
    if (effects.timer !== undefined) timers.push(effects.timer);
  }
  return { tones, timers, model };
}
const msg = (state: IslandState, sound = true, extra: Partial<IslandMessage> = {}): IslandEvent => ({
  kind: "island",
  message: { state, label: null, preview: null, pasted: null, sound, placement: null, ...extra },
});
const timeout: IslandEvent = { kind: "timeout" };
const level = (value: number): IslandEvent => ({ kind: "level", value });

describe("tones across a sequence of messages", () => {
  it.each<[string, IslandEvent[], string[]]>([
    ["a dictation from start to result", [msg("listening"), msg("thinking"), msg("thinking"), msg("done", false)], ["start", "stop"]],
    ["a second listening message plays nothing more", [msg("listening"), msg("listening")], ["start"]],
    ["everything without sound", [msg("listening", false), msg("thinking", false), msg("done", false)], []],
    ["too short a recording", [msg("listening"), msg("idle")], ["start", "stop"]],
    ["a start-up message never sounds", [msg("idle", false, { placement: notched })], []],
    // The timer's idle is not a message: the state before the next one is still "done".
    ["after a result has gone back to idle", [msg("listening"), msg("done", false), timeout, msg("listening")], ["start", "start"]],
    ["a stop without sound after a start with sound", [msg("listening"), msg("error", false)], ["start"]],
    ["an error straight after listening", [msg("listening"), msg("error")], ["start", "stop"]],
    ["level events do not count as states", [msg("listening"), level(0.4), msg("listening")], ["start"]],
    ["sound given as a text is no sound", [msg("listening", "true" as unknown as boolean)], []],
  ])("%s", (_, events, tones) => {
    expect(play(events).tones).toEqual(tones);
  });
});

describe("return to idle", () => {
  it.each<[string, IslandEvent[], (number | null)[], string]>([
    ["a result stays 2600 ms", [msg("done", false)], [2600], "done"],
    ["an error stays 3400 ms", [msg("error")], [3400], "error"],
    ["the timer brings idle", [msg("done", false), timeout], [2600, null], "idle"],
    // Each message replaces the timer: a newer message is never cut short by an older one.
    ["a message after a result cancels its timer", [msg("done", false), msg("listening")], [2600, null], "listening"],
    ["an error after a result starts its own timer", [msg("done", false), msg("error")], [2600, 3400], "error"],
  ])("%s", (_, events, timers, state) => {
    const { timers: seen, model } = play(events);
    expect(seen).toEqual(timers);
    expect(model.message.state).toBe(state);
  });

  it("keeps the placement and the previous state when the timer fires", () => {
    const { model } = play([msg("idle", false, { placement: notched }), msg("done", false, { label: "Titre" }), timeout]);
    expect(model.message).toEqual({ state: "idle" });
    expect(model.placement).toEqual(notched);
    expect(model.previous).toBe("done");
  });
});

describe("the number of the message the page rests on", () => {
  const numbered = (state: IslandState, seq: unknown): IslandEvent => msg(state, false, { seq: seq as number });
  it.each<[string, IslandEvent[], number]>([
    ["none before any message", [], 0],
    ["the start-up message's", [numbered("idle", 1)], 1],
    [
      "the last idle message's, after a dictation",
      [numbered("idle", 1), numbered("listening", 2), numbered("thinking", 3), numbered("idle", 4)],
      4,
    ],
    // The timer's idle is not a message: the page rests on what the result left.
    ["the result's, once its timer brought idle", [numbered("listening", 2), numbered("done", 3), timeout], 3],
    ["unchanged by level events", [numbered("listening", 7), level(0.4)], 7],
    ["a newer message's, whatever the state", [numbered("idle", 5), numbered("listening", 6)], 6],
    // Nothing the native side could have sent: 0, older than any message it sends.
    ["none for a message without one", [numbered("idle", 4), msg("idle", false)], 0],
    ["none for a negative number", [numbered("idle", -3)], 0],
    ["none for a fraction", [numbered("idle", 2.5)], 0],
    ["none for a text", [numbered("idle", "4")], 0],
  ])("%s", (_, events, seq) => {
    expect(play(events).model.seq).toBe(seq);
  });
});

describe("level bars", () => {
  // The newest bar, after one level event.
  it.each([
    [0, 6],
    [0.02, 6],
    [0.5, 17],
    [1, 30],
  ])("a level of %d draws a bar of %d px", (v, px) => {
    const { model } = play([msg("listening"), level(v)]);
    expect(barHeight(model.bars.at(-1)!)).toBe(px);
  });

  it("draws the resting bars 5 px tall", () => {
    expect(barHeight(initialModel.bars[0])).toBe(5);
  });

  it("draws fainter bars for quieter values", () => {
    expect(barOpacity(0)).toBeCloseTo(0.45);
    expect(barOpacity(1)).toBeCloseTo(1);
  });

  it("keeps 18 values, the newest on the right, floored at 0.06", () => {
    const { model } = play([msg("listening"), level(0), level(0.7), level(1.3)]);
    expect(model.bars).toEqual([...Array(15).fill(0.05), 0.06, 0.7, 1.3]);
    expect(model.level).toBe(1.3);
    expect(barHeight(model.bars[15])).toBe(6);
  });

  it("moves with levels in any state, and resets on the next state that is not listening", () => {
    const moved = play([msg("thinking"), level(0.9)]).model;
    expect(moved.bars.at(-1)).toBe(0.9);
    const reset = play([msg("thinking"), level(0.9), msg("done", false)]).model;
    expect(reset.bars).toEqual(Array(18).fill(0.05));
    const kept = play([msg("listening"), level(0.9), msg("listening")]).model;
    expect(kept.bars.at(-1)).toBe(0.9);
  });
});

describe("placement", () => {
  it("is taken from a message that has one and kept by those that do not", () => {
    const { model } = play([msg("idle", false, { placement: notched }), msg("listening")]);
    expect(model.placement).toEqual(notched);
  });
  it("starts as no notch, 180 wide", () => {
    expect(initialModel.placement).toEqual({ notch: false, notchWidth: 180 });
  });
});

describe("the thinking line", () => {
  it.each([
    ["Transcription…", "Transcription"],
    [null, "Transcription"],
    ["", "Transcription"],
    ["Rédaction…", "Rédaction"],
    ["Attends……", "Attends…"],
    ["Sans points", "Sans points"],
  ])("%s reads %s before its dots", (label, text) => {
    expect(thinkingText(label)).toBe(text);
  });
});
