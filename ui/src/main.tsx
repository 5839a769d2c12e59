import { render } from "preact";
import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "./bridge";
import type { AppState } from "./types";
import { History } from "./main/History";
import { Logo } from "./main/Logo";
import { Settings } from "./main/Settings";
import { SignIn } from "./main/SignIn";
import "./main.css";

type Tab = "settings" | "history";
const tabNamed = (name: unknown): Tab => (name === "history" ? "history" : "settings");

function App() {
  const [state, setState] = useState<AppState | null>(null);
  const [tab, setTab] = useState<Tab>("settings");
  const issued = useRef(0);
  const shown = useRef(0);
  const body = useRef<HTMLElement>(null);
  const signInShown = useRef(false);

  // The page keeps no data of its own: everything it shows comes from app_state, read again
  // whenever something may have changed.
  const refresh = useCallback(async () => {
    const request = ++issued.current;
    let answer: AppState;
    try {
      answer = await invoke<AppState>("app_state");
    } catch {
      return; // not shown: the page keeps what it showed
    }
    if (!answer || typeof answer !== "object") return;
    // The native side hands a pending tab out once: follow it even from an answer that is
    // otherwise outdated.
    if (answer.tab) setTab(tabNamed(answer.tab));
    // Overlapping refreshes may answer out of order; never go back to an older state.
    if (request < shown.current) return;
    shown.current = request;
    setState(answer);
  }, []);

  // The first request leaves as soon as the page is in the document, not after the first paint.
  useLayoutEffect(() => {
    refresh();
    const onFocus = () => refresh();
    window.addEventListener("focus", onFocus);
    const stop = listen<string>("open-tab", (name) => {
      setTab(tabNamed(name));
      refresh();
    });
    // Something the page shows changed outside it (the keys in the desktop's own settings, a
    // tray host coming or going): shown at once.
    const stopState = listen("state-changed", () => refresh());
    return () => {
      window.removeEventListener("focus", onFocus);
      stop();
      stopState();
    };
  }, [refresh]);

  // Once signed in, the form and its focused field are gone: bring the focus into the view that
  // replaced them, so the keyboard and screen readers go on from there rather than from nowhere.
  useLayoutEffect(() => {
    if (!state) return;
    if (state.signedIn && signInShown.current) body.current?.focus();
    signInShown.current = !state.signedIn;
  }, [state?.signedIn]);

  // Before the first answer: the empty dark window.
  if (!state) return null;

  if (!state.signedIn) {
    return (
      <div class="app">
        <div class="drag" />
        <SignIn onSignedIn={refresh} email={state.settings.email} notice={state.signInNotice ?? null} />
      </div>
    );
  }

  return (
    <div class="app">
      <div class="drag" />
      <header class="top">
        <div class="brand">
          <Logo size={30} />
          <h1>Kivo</h1>
        </div>
        <nav class="tabs" role="tablist">
          {(
            [
              ["settings", "Réglages"],
              ["history", "Historique"],
            ] as const
          ).map(([name, title]) => (
            <button type="button" role="tab" key={name} class="tab" aria-selected={tab === name} onClick={() => setTab(name)}>
              {title}
            </button>
          ))}
        </nav>
        <button type="button" class="btn" onClick={() => invoke("open_kivo").catch(() => {})}>
          Ouvrir Kivo
        </button>
      </header>
      {state.misplaced && (
        <p class="misplaced" role="alert">
          Kivo est lancé depuis l’image disque : il ne pourra pas se mettre à jour. Quitte-le, glisse-le dans le dossier Applications, puis
          relance-le depuis là.
        </p>
      )}
      <main class="body" ref={body} tabIndex={-1}>
        {tab === "settings" ? <Settings state={state} refresh={refresh} /> : <History />}
      </main>
    </div>
  );
}

render(<App />, document.getElementById("root")!);
