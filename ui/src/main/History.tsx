import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../bridge";
import type { HistoryItem } from "../types";
import { formatDate } from "./dates";
import { copyButtonName } from "./entries";
import { Kept } from "./Kept";
import { useAlive, useViewTimer } from "./view";

const searchDelay = 200;
const copiedFor = 1400;
// The entry shows at most a few lines (7.5em): laying out more of a long text would only hold up
// the page. Copying takes the whole text all the same.
const shownLength = 2000;

const shownText = (text: string) => {
  if (text.length <= shownLength) return text;
  // Not between the two halves of a character outside the BMP.
  const end = /[\uD800-\uDBFF]/.test(text[shownLength - 1]) ? shownLength - 1 : shownLength;
  return `${text.slice(0, end)}…`;
};

// Entries have no guaranteed id; this tells one apart well enough to mark it "Copié" even when
// the list is reloaded meanwhile.
const entryKey = (item: HistoryItem, index: number) =>
  item.id !== null && item.id !== undefined ? `id:${item.id}` : `at:${item.at}:${index}`;

export function History() {
  const [query, setQuery] = useState("");
  // The list with the search text it answers: what the page says of an empty list depends on
  // the search that was answered, not on the one being typed.
  const [shown, setShown] = useState<{ q: string; items: HistoryItem[] } | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [keptCount, setKeptCount] = useState(0);
  const current = useRef(query);
  current.current = query;
  const latest = useRef(0);
  const alive = useAlive();
  const copiedTimer = useViewTimer();
  const searchTimer = useViewTimer();

  // Answers may come back out of order; only the one for the latest request is shown, so the
  // list always matches the search text.
  const load = async (q: string) => {
    const request = ++latest.current;
    try {
      const list = await invoke<HistoryItem[]>("history", { q });
      if (request === latest.current && Array.isArray(list)) setShown({ q, items: list });
    } catch {
      // Not shown: the list keeps what it showed.
    }
  };

  // The delay counts from the keystroke itself, not from whenever the page gets to redraw.
  const search = (q: string) => searchTimer.start(() => load(q), searchDelay);

  useLayoutEffect(() => {
    search("");
    const stop = listen("history-updated", () => load(current.current));
    return () => {
      stop();
      latest.current++; // answers arriving after the view is gone are dropped
    };
  }, []);

  const copy = async (item: HistoryItem, key: string) => {
    try {
      // A refused clipboard answers false: then nothing was copied and the button says nothing.
      if ((await invoke("copy_text", { text: item.text })) === false) return;
    } catch {
      return;
    }
    if (!alive.current) return;
    setCopied(key);
    copiedTimer.start(() => setCopied(null), copiedFor);
  };

  return (
    <>
      <input
        class="search"
        type="search"
        placeholder="Chercher dans tes dictées"
        aria-label="Chercher dans tes dictées"
        value={query}
        onInput={(e) => {
          setQuery(e.currentTarget.value);
          search(e.currentTarget.value);
        }}
      />
      <Kept onCount={setKeptCount} />
      {/* With kept dictations above, an empty history needs no word: the page is not empty. */}
      {shown && shown.items.length === 0 && (shown.q !== "" || keptCount === 0) && (
        <p class="empty">
          {shown.q !== "" ? "Aucune dictée ne correspond." : "Tes dictées apparaîtront ici. Maintiens ton raccourci et parle."}
        </p>
      )}
      {shown && shown.items.length > 0 && (
        <div class="card">
          {shown.items.map((item, index) => {
            const key = entryKey(item, index);
            const date = formatDate(item.at);
            return (
              <div class="item" key={key}>
                <div class="entry">
                  <div class="meta">
                    {date && <span>{date}</span>}
                    {/* Texts from elsewhere keep their own direction: a bidirectional control in
                        one cannot reorder the others. */}
                    {item.app && (
                      <span>
                        · <span dir="auto">{item.app}</span>
                      </span>
                    )}
                    {item.mode === "command" && (
                      <span class="tag" dir="auto">
                        {item.title || "Demande"}
                      </span>
                    )}
                  </div>
                  <div class="text" dir="auto" title="Cliquer pour copier" onClick={() => copy(item, key)}>
                    {shownText(item.text)}
                  </div>
                </div>
                <button type="button" class="btn" aria-label={copyButtonName(item, copied === key)} onClick={() => copy(item, key)}>
                  {copied === key ? "Copié" : "Recopier"}
                </button>
              </div>
            );
          })}
        </div>
      )}
    </>
  );
}
