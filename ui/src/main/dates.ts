// Dates of history entries, as the list shows them: "Aujourd’hui, 14:05" or "3 mars, 14:05".

const locale = "fr-BE";
const time = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
const dayMonth = new Intl.DateTimeFormat(locale, { day: "numeric", month: "long" });

/**
 * `at` is the entry's time in milliseconds since 1970 (a date-time text is accepted too). An
 * entry without a time shows no date; so does 0, which is what an entry whose time could not be
 * read carries, rather than a made-up 1 January 1970.
 */
export function formatDate(at: number | string | null | undefined, now: Date = new Date()): string {
  if (at === null || at === undefined || at === "" || at === 0) return "";
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return "";
  const sameDay = date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  return `${sameDay ? "Aujourd’hui" : dayMonth.format(date)}, ${time.format(date)}`;
}
