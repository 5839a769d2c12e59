import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { Logo } from "./Logo";
import { useAlive } from "./view";

interface Props {
  onSignedIn: () => Promise<void>;
  /** The address of the account whose session the server ended, to sign in again with. */
  email?: string | null;
  /** Why the form shows: the session ended. */
  notice?: string | null;
}

export function SignIn({ onSignedIn, email: knownEmail, notice }: Props) {
  const [email, setEmail] = useState(knownEmail ?? "");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(notice ?? null);
  const [busy, setBusy] = useState(false);
  const emailInput = useRef<HTMLInputElement>(null);
  const passwordInput = useRef<HTMLInputElement>(null);
  const alive = useAlive();

  // Focus by hand: the autofocus attribute works only once per document, and the form comes back
  // after each sign-out. With the address already there, the password is what is left to type.
  useLayoutEffect(() => (knownEmail ? passwordInput : emailInput).current?.focus(), []);

  // The inputs' own validation has refused empty or malformed fields before this runs.
  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setError(null);
    setBusy(true);
    try {
      await invoke("sign_in", { email, password });
    } catch (text) {
      if (!alive.current) return;
      setError(String(text));
      setBusy(false);
      return;
    }
    // The form stays busy until the refreshed state replaces it with the signed-in layout.
    await onSignedIn();
    // Usually the form is gone by now, replaced by the signed-in layout.
    if (alive.current) setBusy(false);
  };

  return (
    <form class="signin" onSubmit={submit}>
      <Logo size={96} />
      <h1>Kivo</h1>
      <p class="intro">
        Maintiens ton raccourci, parle, relâche : tes mots s’écrivent là où est ton curseur.
        <br />
        Connecte-toi avec ton compte Kivo.
      </p>
      <label class="field">
        <span>E-mail</span>
        <input
          type="email"
          name="email"
          required
          ref={emailInput}
          autocomplete="username"
          value={email}
          onInput={(e) => setEmail(e.currentTarget.value)}
        />
      </label>
      <label class="field">
        <span>Mot de passe</span>
        <input
          type="password"
          name="password"
          required
          ref={passwordInput}
          autocomplete="current-password"
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
      </label>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <button type="submit" class="btn primary" disabled={busy}>
        {busy ? "Connexion…" : "Se connecter"}
      </button>
    </form>
  );
}
