import { describe, expect, it } from "vitest";
import { copyButtonName, entryName } from "../src/main/entries";
import type { HistoryItem } from "../src/types";

const entry = (text: string, title: string | null = null): HistoryItem => ({ text, title, mode: title ? "command" : "dictation", at: 0 });
const nine = Array.from({ length: 9 }, (_, i) => `Ligne ${i + 1}`).join("\n");

describe("the name a copy button is read with", () => {
  it.each<[string, HistoryItem, string]>([
    ["the title when there is one", entry("Bonjour Odile,\nvoici le devis.", "Relance du devis"), "Relance du devis"],
    ["the text when the title is empty", entry("Note sans application", ""), "Note sans application"],
    ["the text when the title is blank", entry("Note", "  "), "Note"],
    ["the text on one line", entry("Bonjour Odile,\n\nvoici   le devis.\t"), "Bonjour Odile, voici le devis."],
    ["60 characters whole", entry("a".repeat(60)), "a".repeat(60)],
    ["a long text cut before the word that does not fit", entry(nine), "Ligne 1 Ligne 2 Ligne 3 Ligne 4 Ligne 5 Ligne 6 Ligne 7…"],
    ["a long text cut at a blank that falls on the limit", entry(`${"b".repeat(59)} suite`), `${"b".repeat(59)}…`],
    ["one long word cut where it must", entry("x".repeat(80)), `${"x".repeat(59)}…`],
    ["nothing for an empty text", entry(""), ""],
  ])("%s", (_, item, name) => {
    expect(entryName(item)).toBe(name);
  });

  it.each<[HistoryItem, boolean, string]>([
    [entry("Note"), false, "Recopier « Note »"],
    [entry("Note"), true, "Copié « Note »"],
    [entry(" \n"), false, "Recopier"],
  ])("%j, copied %s: %s", (item, copied, name) => {
    expect(copyButtonName(item, copied)).toBe(name);
  });
});
