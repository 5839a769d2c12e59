// The sign-in form's own checks, in our words: the web engines' validation bubbles speak the
// engine's language (English, whatever the page says) and draw outside the page's style.

export const emailMissing = "Indique ton e-mail.";
export const emailMalformed = "Vérifie ton e-mail : il s’écrit comme lea@exemple.fr.";
export const passwordMissing = "Indique ton mot de passe.";

// A domain's label: letters of any script, digits and inner hyphens.
const label = /^[\p{L}\p{M}\p{N}](?:[\p{L}\p{M}\p{N}-]{0,61}[\p{L}\p{M}\p{N}])?$/u;
// What an unquoted local part may hold: anything printable but blanks, "@" and the characters
// that only a quoted one may carry. Dots only between other characters.
const localPart = /^[^\s\p{C}@"(),:;<>[\\\]]+$/u;

/**
 * Whether a text can be an e-mail address a person signs in with: one "@", something before it,
 * and after it a domain of at least two labels whose last is a name of two characters or more
 * (so "lea@example", a blank or a trailing dot are refused). Not stricter than that: letters of
 * any script, "+", and the other signs of a local part pass.
 */
export function isEmailAddress(text: string): boolean {
  if (text.length > 254) return false;
  const at = text.indexOf("@");
  if (at <= 0 || at !== text.lastIndexOf("@")) return false;
  const local = text.slice(0, at);
  if (!localPart.test(local) || local.startsWith(".") || local.endsWith(".") || local.includes("..")) return false;
  const labels = text.slice(at + 1).split(".");
  if (labels.length < 2 || !labels.every((l) => label.test(l))) return false;
  const top = labels[labels.length - 1];
  return top.length >= 2 && !/^\p{N}+$/u.test(top);
}

export interface SignInProblems {
  email?: string;
  password?: string;
}

/** What stops the form from being sent, field by field; nothing when both fields will do. */
export function signInProblems(email: string, password: string): SignInProblems {
  const problems: SignInProblems = {};
  if (email === "") problems.email = emailMissing;
  else if (!isEmailAddress(email)) problems.email = emailMalformed;
  if (password === "") problems.password = passwordMissing;
  return problems;
}
