import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke, listen } from "../src/bridge";

type Message = { cmd: string; args: Record<string, unknown> };

// The page-side bridge against a stand-in for WebKit's message handler, with window as a plain
// EventTarget, as in the webview.
describe("bridge", () => {
  let sent: Message[];
  let answer: (m: Message) => Promise<unknown>;

  beforeEach(() => {
    sent = [];
    const target = new EventTarget() as unknown as Window;
    (globalThis as { window?: unknown }).window = target;
    (target as Window).webkit = {
      messageHandlers: {
        kivo: {
          postMessage: (m: Message) => {
            sent.push(m);
            return answer(m) as never;
          },
        },
      },
    };
  });
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it("sends the command with its arguments and resolves with the ok value", async () => {
    answer = async () => ({ ok: { shortcut: "Alt+Space" } });
    await expect(invoke("save_settings", { next: { sounds: false } })).resolves.toEqual({ shortcut: "Alt+Space" });
    expect(sent).toEqual([{ cmd: "save_settings", args: { next: { sounds: false } } }]);
  });

  it("sends an empty argument object when there are none", async () => {
    answer = async () => ({ ok: null });
    await expect(invoke("open_kivo")).resolves.toBeNull();
    expect(sent[0]).toEqual({ cmd: "open_kivo", args: {} });
  });

  it("rejects with the French text of an error answer", async () => {
    answer = async () => ({ err: "Raccourci déjà utilisé." });
    await expect(invoke("save_settings", {})).rejects.toBe("Raccourci déjà utilisé.");
  });

  it.each([
    ["a rejected message", () => Promise.reject(new Error("refused"))],
    ["an answer of no known shape", async () => ({ nothing: 1 })],
    ["no answer value", async () => undefined],
  ])("rejects with a text of its own on %s", async (_, reply) => {
    answer = reply as never;
    await expect(invoke("app_state")).rejects.toBe("Kivo ne répond pas.");
  });

  it("rejects when there is no native side", async () => {
    delete (window as Window).webkit;
    await expect(invoke("app_state")).rejects.toBe("Kivo ne répond pas.");
  });

  it("hands each event's detail to its listeners until they stop listening", () => {
    const levels: unknown[] = [];
    const others: unknown[] = [];
    const stop = listen("level", (v) => levels.push(v));
    listen("island", (v) => others.push(v));
    window.dispatchEvent(new CustomEvent("kivo:level", { detail: 0.5 }));
    window.dispatchEvent(new CustomEvent("level", { detail: 9 }));
    stop();
    window.dispatchEvent(new CustomEvent("kivo:level", { detail: 0.7 }));
    expect(levels).toEqual([0.5]);
    expect(others).toEqual([]);
  });
});
