// The page side of the bridge to the native side.
//
// Commands go through WebKit's script message handler "kivo"; its promise resolves to
// {ok: value} or {err: "French text"}. Events arrive as `kivo:<name>` CustomEvents on window,
// with the payload in `detail`.

type Answer = { ok: unknown } | { err: string };

interface KivoHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<Answer>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kivo?: KivoHandler } };
  }
}

const unavailable = "Kivo ne répond pas.";

/** Runs a native command; resolves with its value, rejects with the French error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.kivo;
  if (!handler) throw unavailable;
  let answer: Answer;
  try {
    answer = await handler.postMessage({ cmd, args });
  } catch {
    throw unavailable;
  }
  if (answer && typeof answer === "object" && "err" in answer) throw String(answer.err);
  if (answer && typeof answer === "object" && "ok" in answer) return answer.ok as T;
  throw unavailable;
}

/** Listens to a native event; returns the function that stops listening. */
export function listen<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  const type = `kivo:${name}`;
  const listener = (event: Event) => handler((event as CustomEvent<T>).detail);
  window.addEventListener(type, listener);
  return () => window.removeEventListener(type, listener);
}
