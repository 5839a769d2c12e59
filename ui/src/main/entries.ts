import type { HistoryItem } from "../types";

const nameLength = 60;

/**
 * What tells an entry apart when its copy button is read out: its title, else its text, on one
 * line and cut short.
 */
export function entryName(item: HistoryItem): string {
  const source = item.title?.trim() || item.text || "";
  const line = source.replace(/\s+/g, " ").trim();
  if (line.length <= nameLength) return line;
  // Cut before the word that does not fit whole, unless that word is all there is.
  let cut = line.slice(0, nameLength - 1);
  if (line[nameLength - 1] !== " " && cut.lastIndexOf(" ") > 0) cut = cut.slice(0, cut.lastIndexOf(" "));
  return `${cut.trimEnd()}…`;
}

/** The accessible name of an entry's copy button: its visible text, then the entry. */
export function copyButtonName(item: HistoryItem, copied: boolean): string {
  const action = copied ? "Copié" : "Recopier";
  const name = entryName(item);
  return name ? `${action} « ${name} »` : action;
}
