import { describe, expect, it } from "vitest";
import { formatDate } from "../src/main/dates";

// Local times (the tests run in Europe/Brussels).
const at = (y: number, mo: number, d: number, h: number, mi: number, s = 0, ms = 0) => new Date(y, mo - 1, d, h, mi, s, ms).getTime();

describe("history dates", () => {
  it.each([
    // entry time, now, text
    ["a minute after midnight, seen that day", at(2026, 3, 3, 0, 1), at(2026, 3, 3, 0, 2), "Aujourd’hui, 00:01"],
    ["a minute before midnight, seen a minute after", at(2026, 3, 2, 23, 59), at(2026, 3, 3, 0, 0), "2 mars, 23:59"],
    ["the last millisecond of the day, seen that day", at(2026, 3, 3, 23, 59, 59, 999), at(2026, 3, 3, 0, 0), "Aujourd’hui, 23:59"],
    ["midnight itself belongs to the new day", at(2026, 3, 4, 0, 0), at(2026, 3, 4, 12, 0), "Aujourd’hui, 00:00"],
    ["the afternoon, seen the next morning", at(2026, 3, 3, 14, 5), at(2026, 3, 4, 9, 0), "3 mars, 14:05"],
    ["the same day of another month", at(2026, 2, 3, 14, 5), at(2026, 3, 3, 14, 5), "3 février, 14:05"],
    ["the same day of another year", at(2025, 3, 3, 14, 5), at(2026, 3, 3, 14, 5), "3 mars, 14:05"],
    ["the night the clocks go forward", at(2026, 3, 29, 3, 30), at(2026, 3, 29, 23, 0), "Aujourd’hui, 03:30"],
    ["the night the clocks go back", at(2026, 10, 25, 23, 30), at(2026, 10, 26, 0, 30), "25 octobre, 23:30"],
    ["a date-time text", "2026-12-01T09:15:00.000Z", at(2026, 12, 1, 18, 0), "Aujourd’hui, 10:15"],
  ])("%s", (_, time, now, text) => {
    expect(formatDate(time, new Date(now))).toBe(text);
  });

  it.each([
    ["no time", null],
    ["an empty text", ""],
    ["a time that could not be read", 0],
    ["a text that is no date", "hier"],
  ])("%s shows no date", (_, time) => {
    expect(formatDate(time, new Date(at(2026, 3, 3, 12, 0)))).toBe("");
  });
});
