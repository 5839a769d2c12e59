import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { invoke } from "./bridge";
import type { AppState } from "./types";
import "./main.css";

function App() {
  const [state, setState] = useState<AppState | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke<AppState>("app_state").then(setState, (text) => setError(String(text)));
  }, []);

  if (error) return <p class="error">{error}</p>;
  if (!state) return <p class="muted">Chargement…</p>;
  const s = state.settings;
  return (
    <main>
      <h1>Kivo</h1>
      <p class="muted">{state.signedIn ? `Connecté${s.email ? ` : ${s.email}` : ""}` : "Non connecté"}</p>
      <dl>
        <dt>Raccourci</dt>
        <dd>{s.shortcut}</dd>
        <dt>Mode</dt>
        <dd>{s.mode}</dd>
        <dt>Serveur</dt>
        <dd>{state.server}</dd>
      </dl>
      <footer class="muted">
        Version {state.version} · {state.platform}
      </footer>
    </main>
  );
}

render(<App />, document.getElementById("app")!);
