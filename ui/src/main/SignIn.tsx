import type { InputHTMLAttributes, RefObject } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { Logo } from "./Logo";
import { signInProblems, type SignInProblems } from "./signin";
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
  // The fields' own messages, shown from the first attempt to send and until the field is edited.
  const [problems, setProblems] = useState<SignInProblems>({});
  const [busy, setBusy] = useState(false);
  const emailInput = useRef<HTMLInputElement>(null);
  const passwordInput = useRef<HTMLInputElement>(null);
  const alive = useAlive();

  // Focus by hand: the autofocus attribute works only once per document, and the form comes back
  // after each sign-out. With the address already there, the password is what is left to type.
  useLayoutEffect(() => (knownEmail ? passwordInput : emailInput).current?.focus(), []);

  // Editing a field takes its message away.
  const edited = (field: keyof SignInProblems, set: (value: string) => void) => (value: string) => {
    set(value);
    setProblems((p) => ({ ...p, [field]: undefined }));
  };

  const fields: FieldProps[] = [
    {
      name: "email",
      caption: "E-mail",
      attributes: { type: "email", autocomplete: "username" },
      input: emailInput,
      value: email,
      onValue: edited("email", setEmail),
    },
    {
      name: "password",
      caption: "Mot de passe",
      attributes: { type: "password", autocomplete: "current-password" },
      input: passwordInput,
      value: password,
      onValue: edited("password", setPassword),
    },
  ];

  // The form checks its fields itself (`novalidate`): nothing is sent while one is empty or the
  // address is malformed, and the first such field takes the focus, its message read with it.
  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    const found = signInProblems(email, password);
    setProblems(found);
    if (found.email || found.password) {
      (found.email ? emailInput : passwordInput).current?.focus();
      return;
    }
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
    <form class="signin" noValidate onSubmit={submit}>
      <Logo size={96} />
      <h1>Kivo</h1>
      <p class="intro">
        Maintiens ton raccourci, parle, relâche : tes mots s’écrivent là où est ton curseur.
        <br />
        Connecte-toi avec ton compte Kivo.
      </p>
      {fields.map((f) => (
        <Field key={f.name} {...f} problem={problems[f.name]} />
      ))}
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

interface FieldProps {
  name: keyof SignInProblems;
  caption: string;
  /** What the field is to the browser and the password manager: its type and autocomplete hint. */
  attributes: InputHTMLAttributes<HTMLInputElement>;
  input: RefObject<HTMLInputElement | null>;
  value: string;
  onValue: (value: string) => void;
}

/**
 * A required field of the form, named by its caption; its message, when it has one, comes under
 * it, outside the label (which names the field alone), and is what the field is described by.
 */
function Field(props: FieldProps & { problem: string | undefined }) {
  const problemId = `${props.name}-problem`;
  return (
    <div class="field">
      <label>
        <span>{props.caption}</span>
        <input
          {...props.attributes}
          name={props.name}
          required
          ref={props.input}
          value={props.value}
          aria-invalid={props.problem ? "true" : undefined}
          aria-describedby={props.problem ? problemId : undefined}
          onInput={(e) => props.onValue(e.currentTarget.value)}
        />
      </label>
      {props.problem && (
        <span class="problem" id={problemId}>
          {props.problem}
        </span>
      )}
    </div>
  );
}
