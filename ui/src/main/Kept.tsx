import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../bridge";
import type { KeptDictation } from "../types";
import { formatDate } from "./dates";
import { useAlive } from "./view";

/**
 * The dictations whose text never reached the user, above the history: when and where each was
 * dictated, why it failed, and the two things to do with it. The list is the native side's; it
 * is read again whenever it changes there.
 */
export function Kept({ onCount }: { onCount?: (count: number) => void }) {
  const [kept, setKept] = useState<KeptDictation[]>([]);
  // Tries this page started and has not heard the end of; the native side's `sending` covers
  // the others (the page reopened meanwhile).
  const [trying, setTrying] = useState<Set<string>>(new Set());
  const latest = useRef(0);
  const alive = useAlive();

  const load = async () => {
    const request = ++latest.current;
    try {
      const list = await invoke<KeptDictation[]>("kept");
      if (request === latest.current && Array.isArray(list)) {
        setKept(list);
        onCount?.(list.length);
      }
    } catch {
      // Not shown: the list keeps what it showed.
    }
  };

  useLayoutEffect(() => {
    load();
    const stops = [listen("kept-updated", () => load()), listen("history-updated", () => load())];
    return () => {
      stops.forEach((stop) => stop());
      latest.current++; // answers arriving after the view is gone are dropped
    };
  }, []);

  const mark = (id: string, on: boolean) =>
    setTrying((now) => {
      const next = new Set(now);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  // Its outcome shows in the list read again afterwards: gone, or with the new failure.
  const retry = async (id: string) => {
    mark(id, true);
    try {
      await invoke("retry_kept", { id });
    } catch {
      // The new failure is the one the list shows.
    }
    if (!alive.current) return;
    mark(id, false);
    load();
  };

  const remove = async (id: string) => {
    try {
      await invoke("delete_kept", { id });
    } catch {
      // Not shown: the list says what is still kept.
    }
    if (alive.current) load();
  };

  if (kept.length === 0) return null;
  return (
    <section class="kept" aria-label="Dictées non envoyées">
      <div class="card">
        {kept.map((item) => {
          const sending = item.sending || trying.has(item.id);
          const date = formatDate(item.at);
          return (
            <div class="item" key={item.id}>
              <div class="entry">
                <div class="meta">
                  {date && <span>{date}</span>}
                  {item.app && (
                    <span>
                      · <span dir="auto">{item.app}</span>
                    </span>
                  )}
                </div>
                <div class="failure" dir="auto">
                  {sending ? "Envoi en cours…" : item.failure}
                </div>
              </div>
              <div class="actions">
                <button type="button" class="btn primary" aria-busy={sending} disabled={sending} onClick={() => retry(item.id)}>
                  Réessayer
                </button>
                <button type="button" class="btn" disabled={sending} onClick={() => remove(item.id)}>
                  Supprimer
                </button>
              </div>
            </div>
          );
        })}
      </div>
    </section>
  );
}
