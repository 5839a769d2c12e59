// The island page, built, in Chromium, against a fake native side and a fake audio output.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { IslandMessage, IslandState, Placement } from "../../src/types";
import type { NativeConfig } from "./fake-native";
import { drawnText, keep, pauseAt, useBrowser } from "./harness";

const browser = useBrowser();

const notch: Placement = { notch: true, notchWidth: 200 };
/** The island window's size (src/lib/placement.h). */
const islandWindow = { width: 560, height: 150 };
const flat: Placement = { notch: false, notchWidth: 0 };

async function openIsland(config: NativeConfig = {}) {
  const opened = await browser.open("/island.html", { fakeAudio: true, placement: flat, ...config }, islandWindow);
  await opened.page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "island_ready"));
  return opened;
}

const message = (state: IslandState, extra: Partial<IslandMessage> = {}): IslandMessage => ({
  state,
  label: null,
  preview: null,
  pasted: null,
  sound: false,
  placement: null,
  ...extra,
});
const send = (page: Page, m: IslandMessage) =>
  page.evaluate((detail) => window.dispatchEvent(new CustomEvent("kivo:island", { detail })), m);
const level = (page: Page, v: number) => page.evaluate((detail) => window.dispatchEvent(new CustomEvent("kivo:level", { detail })), v);
const pillClass = (page: Page) => page.locator(".pill").getAttribute("class");
const pillBox = (page: Page) => page.locator(".pill").evaluate((e: HTMLElement) => [e.style.width, e.style.height, e.style.padding]);
/** What the fake audio output was asked to play, numbers rounded to the millionth. */
const tones = (page: Page) =>
  page.evaluate(() => JSON.parse(JSON.stringify(window.__tones), (_, v) => (typeof v === "number" ? Math.round(v * 1e6) / 1e6 : v)));
// Each context's moments, in ms of the page clock after the first context opened.
const audioContexts = (page: Page) =>
  page.evaluate(() => {
    type Record = { openedAt: number; closedAt: number | null; suspendedAt: number[]; resumedAt: number[] };
    const all = window.__audioContexts as Record[];
    const t0 = all.length ? all[0].openedAt : 0;
    return all.map((c) => ({
      openedAt: c.openedAt - t0,
      closedAt: c.closedAt === null ? null : c.closedAt - t0,
      suspendedAt: c.suspendedAt.map((t) => t - t0),
      resumedAt: c.resumedAt.map((t) => t - t0),
    }));
  });

describe("start-up", () => {
  it("listens before it asks for its placement", async () => {
    // The native side answers island_ready by sending at once: nothing may be lost.
    const { page, calls } = await openIsland({ messageOnReady: message("listening") });
    await page.waitForFunction(() => document.querySelector(".pill")?.classList.contains("listening"));
    expect((await calls()).filter((c) => c.cmd !== "island_area").map((c) => [c.cmd, c.args])).toEqual([["island_ready", {}]]);
  });

  it("tells the native side when the faded pill shows nothing, never while it shows something", async () => {
    const { page, calls } = await openIsland();
    // Each time with the number of the message it came to rest on (0: none yet).
    const rests = async () => (await calls()).filter((c) => c.cmd === "island_rest").map((c) => c.args);
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "island_rest"));
    expect(await rests()).toEqual([{ seq: 0 }]);
    await send(page, message("listening", { seq: 1 }));
    await page.waitForTimeout(700);
    expect(await rests()).toEqual([{ seq: 0 }]);
    await send(page, message("idle", { seq: 2 }));
    await page.waitForFunction(() => window.__kivo.calls.filter((c) => c.cmd === "island_rest").length === 2);
    expect(await rests()).toEqual([{ seq: 0 }, { seq: 2 }]);
    // A notch's idle band stays drawn: nothing to tell.
    const notched = await openIsland({ placement: notch });
    await notched.page.waitForTimeout(900);
    expect((await notched.calls()).filter((c) => c.cmd === "island_rest")).toEqual([]);
  });

  it("draws the idle pill with no notch, 180 wide, until the placement arrives", async () => {
    const { page } = await openIsland({ hold: ["island_ready"], placement: notch });
    expect(await pillClass(page)).toContain("pill idle");
    expect(await pillBox(page)).toEqual(["180px", "30px", "0px 18px"]);
    expect(await page.locator(".pill").evaluate((e) => getComputedStyle(e).opacity)).toBe("0");
    await page.evaluate(() => window.__kivo.release("island_ready"));
    await page.waitForFunction(() => document.querySelector(".pill")?.classList.contains("notch"));
    expect(await pillBox(page)).toEqual(["200px", "32px", "0px 18px"]);
    // A notched screen's idle pill is a black band that merges with the notch.
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".pill")!).opacity === "1");
    expect(
      await page.evaluate(() => [
        getComputedStyle(document.documentElement).backgroundColor,
        getComputedStyle(document.body).backgroundColor,
      ]),
    ).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    await keep(page, "island-idle-notch");
  });

  it("keeps the default placement when island_ready fails", async () => {
    const { page } = await openIsland({ hold: ["island_ready"] });
    await page.evaluate(() => {
      window.__kivo.fail.island_ready = "Commande inconnue : « island_ready ».";
      window.__kivo.release("island_ready");
    });
    await send(page, message("listening"));
    await page.waitForFunction(() => document.querySelector(".pill")?.classList.contains("listening"));
    expect(await pillBox(page)).toEqual(["340px", "62px", "8px 20px 10px"]);
  });
});

describe("the area it draws on", () => {
  const areas = async (page: Page) =>
    page.evaluate(() => window.__kivo.calls.filter((c) => c.cmd === "island_area").map((c) => c.args.area));
  it("follows the pill through each state's size, and is nothing at rest", async () => {
    const { page } = await openIsland();
    await page.waitForTimeout(600);
    expect(await areas(page)).toEqual([]);
    const cases: [IslandState, Placement | null, { x: number; y: number; width: number; height: number; radius: number }][] = [
      ["listening", null, { x: 90, y: 0, width: 380, height: 80, radius: 24 }],
      ["done", null, { x: 48, y: 0, width: 464, height: 88, radius: 24 }],
      ["listening", notch, { x: 90, y: 0, width: 380, height: 132, radius: 24 }],
      ["idle", notch, { x: 162, y: 0, width: 236, height: 32, radius: 24 }],
    ];
    for (const [state, placement, expected] of cases) {
      await send(page, message(state, { placement }));
      // Once the pill has come to rest at its size, the last area told is that box.
      await page.waitForFunction((e) => {
        const pill = document.querySelector(".pill")!;
        const r = pill.getBoundingClientRect();
        const box = { x: r.x, y: r.y, width: r.width, height: r.height, radius: parseFloat(getComputedStyle(pill).borderBottomLeftRadius) };
        const told = window.__kivo.calls.filter((c) => c.cmd === "island_area").at(-1)?.args.area;
        return JSON.stringify(box) === JSON.stringify(e) && JSON.stringify(told) === JSON.stringify(e);
      }, expected);
    }
    expect((await areas(page)).length).toBeGreaterThan(cases.length);
    await send(page, message("idle", { placement: flat }));
    await page.waitForFunction(() => window.__kivo.calls.at(-1)?.args.area === null);
  });
});

describe("the shadow", () => {
  /** The opacity of each pixel of a picture of the page drawn on nothing, row by row. */
  const alphas = async (page: Page): Promise<number[][]> => {
    const png = (await page.screenshot({ omitBackground: true, animations: "disabled" })).toString("base64");
    return page.evaluate(async (data) => {
      const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, image.width, image.height).data;
      return Array.from({ length: image.height }, (_, y) =>
        Array.from({ length: image.width }, (_, x) => pixels[(y * image.width + x) * 4 + 3]),
      );
    }, png);
  };

  // Beneath the pill and around it the shadow fades out, and it is nothing by the window's edges:
  // no edge of the window or of the page cuts it square.
  it.each<[IslandState, Partial<IslandMessage>]>([
    ["listening", {}],
    ["thinking", { label: "Transcription…" }],
    ["done", { preview: "Bonjour Odile, je me permets de revenir vers toi au sujet du devis", pasted: true }],
    ["error", { label: "Serveur injoignable." }],
  ])("fades out inside the window while %s", async (state, extra) => {
    const { page } = await openIsland();
    await send(page, message(state, extra));
    await page.waitForFunction((s) => document.querySelector(".pill")?.classList.contains(s), state);
    const [width, height] = [islandWindow.width, islandWindow.height];
    const a = await alphas(page);
    const box = await page.locator(".pill").evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
    expect([Math.round(box.width), Math.round(box.x + box.width / 2)]).toEqual([
      state === "done" || state === "error" ? 464 : 380,
      width / 2,
    ]);
    const middle = width / 2;
    const bottom = Math.ceil(box.bottom);
    // Down the middle, from the pill's edge to the window's: darkest first, lighter each row, none.
    const below = a.slice(bottom, height).map((row) => row[middle]);
    expect(below[0]).toBeGreaterThan(30);
    expect(below.every((v, i) => i === 0 || v <= below[i - 1])).toBe(true);
    expect(below.at(-1)).toBe(0);
    // Beside the pill, half-way down, likewise.
    const beside = a[Math.round(box.y + box.height / 2)].slice(Math.ceil(box.right));
    expect(beside[0]).toBeGreaterThan(0);
    expect(beside.at(-1)).toBe(0);
    // Nothing at all along the window's sides and bottom.
    expect(Math.max(...a.map((row) => Math.max(row[0], row[width - 1])), ...a[height - 1])).toBe(0);
    await keep(page, `island-shadow-${state}`);
  });
});

describe("tones", () => {
  it("plays a rising tone when listening starts and a falling one when it ends, from one context", async () => {
    const { page } = await openIsland();
    await pauseAt(page);
    await send(page, message("listening", { sound: true }));
    await send(page, message("listening", { sound: true }));
    // The context is suspended 400 ms after a tone began, not before, and woken for the next.
    await page.clock.runFor(399);
    expect(await audioContexts(page)).toEqual([{ openedAt: 0, closedAt: null, suspendedAt: [], resumedAt: [] }]);
    await page.clock.runFor(1101);
    await send(page, message("thinking", { label: "Transcription…", sound: true }));
    await send(page, message("thinking", { label: "Rédaction…", sound: true }));
    await send(page, message("done", { preview: "Bonjour", pasted: true }));
    const envelope = [
      ["set", 0.0001, 2.5],
      ["ramp", 0.05, 2.52],
      ["ramp", 0.0001, 2.68],
    ];
    const tone = (from: number, to: number) => ({
      context: 0,
      wave: "sine",
      links: ["oscillator→gain", "gain→output"],
      frequency: [
        ["set", from, 2.5],
        ["ramp", to, 2.62],
      ],
      gain: envelope,
      start: 2.5,
      stop: 2.7,
    });
    expect(await tones(page)).toEqual([tone(660, 880), tone(880, 520)]);
    expect(await audioContexts(page)).toEqual([{ openedAt: 0, closedAt: null, suspendedAt: [400], resumedAt: [1500] }]);

    // Closed once the island rests (2600 ms of the result, 400 ms of fading out), not before.
    await page.clock.runFor(2600 + 399);
    expect(await audioContexts(page)).toEqual([{ openedAt: 0, closedAt: null, suspendedAt: [400, 1900], resumedAt: [1500] }]);
    // The rest itself waits for a frame after the idle pill is drawn: closed when the page says it rests.
    await page.clock.runFor(200);
    const rest = await page.evaluate(() => window.__kivo.calls.find((c) => c.cmd === "island_rest")!.t);
    const [closed] = await audioContexts(page);
    expect(closed.closedAt).not.toBeNull();
    expect(await page.evaluate(() => (window.__audioContexts[0] as { closedAt: number }).closedAt)).toBe(rest);

    // The next dictation opens a context of its own.
    await send(page, message("listening", { sound: true }));
    expect((await tones(page)).map((t: { context: number }) => t.context)).toEqual([0, 0, 1]);
    expect((await audioContexts(page)).map((c: { closedAt: number | null }) => c.closedAt === null)).toEqual([false, true]);
  });

  it("plays nothing when the message says no sound", async () => {
    const { page } = await openIsland();
    const states: IslandState[] = ["listening", "thinking", "idle", "listening", "error"];
    for (const state of states) await send(page, message(state));
    expect(await tones(page)).toEqual([]);
  });

  it("stays silent and keeps drawing when the audio output fails", async () => {
    const { page } = await openIsland({ fakeAudio: "broken" });
    await send(page, message("listening", { sound: true }));
    await send(page, message("error", { label: "Micro indisponible.", sound: true }));
    await page.waitForFunction(() => document.querySelector(".line")?.textContent === "Micro indisponible.");
  });
});

describe("return to idle", () => {
  it.each<[IslandState, number]>([
    ["done", 2600],
    ["error", 3400],
  ])("%s goes back to idle after %d ms", async (state, ms) => {
    const { page } = await openIsland();
    await pauseAt(page);
    await send(page, message(state, { label: "x", preview: "y" }));
    await page.clock.runFor(ms - 1);
    expect(await pillClass(page)).toBe(`pill ${state}`);
    await page.clock.runFor(1);
    expect(await pillClass(page)).toBe("pill idle");
  });

  it("is cancelled by a newer message", async () => {
    const { page } = await openIsland();
    await pauseAt(page);
    await send(page, message("done", { preview: "Bonjour" }));
    await page.clock.runFor(2000);
    await send(page, message("listening", { sound: true }));
    await page.clock.runFor(5000);
    expect(await pillClass(page)).toBe("pill listening");
  });

  it("plays the rising tone again after a result went back to idle by itself", async () => {
    const { page } = await openIsland();
    await pauseAt(page);
    await send(page, message("listening", { sound: true }));
    await send(page, message("done", { preview: "Bonjour" }));
    await page.clock.runFor(2600);
    await send(page, message("listening", { sound: true }));
    expect((await tones(page)).map((t: { frequency: number[][] }) => t.frequency[0][1])).toEqual([660, 660]);
  });
});

// Each state as drawn: classes, size, what the content holds, and a picture of it.
describe("states", () => {
  it.each<[string, IslandMessage, Placement, string, string[], string[]]>([
    ["listening", message("listening"), flat, "pill listening", ["340px", "62px", "8px 20px 10px"], ["orb", "wave"]],
    ["listening-notch", message("listening"), notch, "pill listening notch", ["340px", "88px", "34px 20px 10px"], ["orb", "wave"]],
    [
      "thinking",
      message("thinking", { label: "Transcription…" }),
      flat,
      "pill thinking",
      ["340px", "62px", "8px 20px 10px"],
      ["orb", "text"],
    ],
    [
      "done-request",
      message("done", {
        label: "Relance du devis",
        preview: "Bonjour Odile, je me permets de revenir vers toi au sujet du devis envoyé la semaine dernière",
        pasted: true,
      }),
      flat,
      "pill done",
      ["420px", "70px", "8px 22px 10px"],
      ["orb", "text", "status ok"],
    ],
    [
      "done-copied",
      message("done", { label: "", preview: "Bonjour", pasted: false }),
      notch,
      "pill done notch",
      ["420px", "96px", "34px 22px 10px"],
      ["orb", "text", "status"],
    ],
    [
      "error",
      message("error", { label: "Le serveur ne répond pas." }),
      flat,
      "pill error",
      ["420px", "70px", "8px 22px 10px"],
      ["orb", "text"],
    ],
    // A state this page does not know, should a newer native side send one.
    ["unknown", message("sleeping" as IslandState), flat, "pill sleeping", ["340px", "62px", "8px 20px 10px"], ["orb"]],
  ])("%s", async (name, m, placement, classes, box, content) => {
    const { page } = await openIsland({ placement });
    await page.waitForFunction((n) => document.querySelector(".pill")?.classList.contains("notch") === n, placement.notch);
    await send(page, m);
    await page.waitForFunction((s) => document.querySelector(".pill")?.classList.contains(s), m.state);
    if (m.state === "listening") for (let i = 0; i < 18; i++) await level(page, 0.45 + 0.4 * Math.sin(i / 1.7));
    expect(await pillClass(page)).toBe(classes);
    expect(await pillBox(page)).toEqual(box);
    expect(await page.locator(".content > *").evaluateAll((els) => els.map((e) => e.className))).toEqual(content);
    await keep(page, `island-${name}`);
  });

  it("shows the title, the preview and Collé after a pasted request; only the preview and Copié otherwise", async () => {
    const { page } = await openIsland();
    await send(page, message("done", { label: "Relance", preview: "Bonjour Odile", pasted: true }));
    expect(await page.locator(".text").evaluate((e) => [...e.children].map((c) => [c.className, c.textContent]))).toEqual([
      ["title", "Relance"],
      ["line", "Bonjour Odile"],
    ]);
    expect(await page.locator(".status").textContent()).toBe("Collé");
    await send(page, message("done", { label: "", preview: "Salut", pasted: false }));
    await page.waitForFunction(() => document.querySelector(".status")?.textContent === "Copié");
    expect(await page.locator(".text").evaluate((e) => [...e.children].map((c) => [c.className, c.textContent]))).toEqual([
      ["line", "Salut"],
    ]);
    expect(await page.locator(".status").evaluate((e) => getComputedStyle(e).color)).toBe("rgb(163, 154, 143)");
  });

  it("shows the progress text with animated dots in place of its ellipsis", async () => {
    const { page } = await openIsland();
    await send(page, message("thinking", { label: "Transcription…" }));
    const dots = page.locator(".dots");
    expect(await dots.textContent()).toBe("Transcription");
    const seen = new Set<string>();
    for (let i = 0; i < 16; i++) {
      seen.add(await dots.evaluate((e) => getComputedStyle(e, "::after").content));
      await page.waitForTimeout(100);
    }
    expect([...seen].filter((c) => c.includes(".")).sort()).toEqual(['"."', '".."', '"..."']);
    await send(page, message("thinking", { label: null }));
    expect(await dots.textContent()).toBe("Transcription");
  });

  it("writes the error in its own colour", async () => {
    const { page } = await openIsland();
    await send(page, message("error", { label: "Connecte-toi d'abord" }));
    const line = page.locator(".line");
    expect(await line.textContent()).toBe("Connecte-toi d'abord");
    expect(await line.evaluate((e) => getComputedStyle(e).color)).toBe("rgb(232, 138, 138)");
  });

  it("draws an error and the word that the dictation is kept whole, on two lines at most", async () => {
    for (const placement of [flat, notch]) {
      const { page } = await openIsland({ placement });
      const label = "Session expirée, reconnecte-toi. Gardée dans l’historique.";
      await send(page, message("error", { label }));
      const line = page.locator(".line");
      expect(await line.textContent()).toBe(label);
      await page.waitForTimeout(500); // the pill's size transition
      const box = await line.evaluate((e) => ({
        cut: e.scrollHeight > e.clientHeight || e.scrollWidth > e.clientWidth,
        lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)),
        inside: e.getBoundingClientRect().bottom <= document.querySelector(".pill")!.getBoundingClientRect().bottom,
      }));
      expect(box).toEqual({ cut: false, lines: 2, inside: true });
      await keep(page, `island-error-kept${placement.notch ? "-notch" : ""}`);
    }
  });

  it("sets the orb's glow from the level while listening, and steady otherwise", async () => {
    const { page } = await openIsland();
    const lvl = () => page.locator(".orb").evaluate((e: HTMLElement) => e.style.getPropertyValue("--lvl"));
    await send(page, message("listening"));
    await level(page, 0.7);
    expect(await lvl()).toBe("0.7");
    await send(page, message("thinking"));
    expect(await lvl()).toBe("0.4");
    await send(page, message("done", { preview: "x" }));
    expect(await lvl()).toBe("0.2");
  });
});

// A title, a preview or an error comes from the server, and may hold bidirectional controls: each
// is drawn in a direction of its own, isolated, so that nothing around it is reordered (an
// override reverses its own text only), and a right-to-left text ends where its reader expects.
describe("texts from the server", () => {
  it("draws each in its own direction", async () => {
    const cases: [string, IslandMessage, [string, string][]][] = [
      [
        "an override in the title",
        message("done", { label: "\u202Eevil", preview: "Bonjour Odile.", pasted: true }),
        [
          [".title", "live"],
          [".line", "Bonjour Odile."],
          [".status", "Collé"],
        ],
      ],
      [
        "an override in the preview",
        message("done", { label: "Relance", preview: "\u202Eevil", pasted: false }),
        [
          [".title", "Relance"],
          [".status", "Copié"],
        ],
      ],
      ["a right-to-left preview", message("done", { label: "Relance", preview: "שלום עולם.", pasted: true }), [[".line", ".םלוע םולש"]]],
      ["a right-to-left error", message("error", { label: "השרת לא עונה." }), [[".line", ".הנוע אל תרשה"]]],
    ];
    for (const [name, m, drawn] of cases) {
      const { page } = await openIsland();
      await send(page, m);
      await page.waitForFunction((s) => document.querySelector(".pill")?.classList.contains(s), m.state);
      for (const [selector, text] of drawn)
        expect([name, selector, await drawnText(page.locator(selector))]).toEqual([name, selector, text]);
      await keep(page, `island-bidi-${name.replaceAll(" ", "-")}`);
    }
  });
});

describe("level wave", () => {
  it("draws 18 bars, the newest on the right, from 6 px at silence to 30 px at full level", async () => {
    const { page } = await openIsland();
    await send(page, message("listening"));
    for (const v of [1, 0]) await level(page, v);
    const bars = await page
      .locator(".bar")
      .evaluateAll((els: HTMLElement[]) => els.map((e) => [e.style.height, Number(e.style.opacity).toFixed(4)]));
    expect(bars).toEqual([...Array(16).fill(["5px", "0.4775"]), ["30px", "1.0000"], ["6px", "0.4830"]]);
    expect(await page.locator(".wave").getAttribute("aria-label")).toBe("Écoute");
  });

  it("keeps moving outside listening without drawing, and starts from rest after another state", async () => {
    const { page } = await openIsland();
    await send(page, message("thinking"));
    await level(page, 0.9);
    expect(await page.locator(".bar").count()).toBe(0);
    await send(page, message("listening"));
    await page.locator(".bar").first().waitFor();
    expect(
      await page
        .locator(".bar")
        .last()
        .evaluate((e: HTMLElement) => e.style.height),
    ).toBe("27px");
    await send(page, message("idle"));
    await send(page, message("listening"));
    expect(
      await page
        .locator(".bar")
        .last()
        .evaluate((e: HTMLElement) => e.style.height),
    ).toBe("5px");
    await keep(page, "island-listening-rest");
  });
});

describe("an idle island costs nothing", () => {
  const animations = (page: Page) =>
    page.evaluate(() =>
      document
        .getAnimations()
        .map((a) => [(a as CSSAnimation).animationName ?? "transition", a.playState])
        .sort(),
    );
  // Transitions end by themselves; what must not be left running is an endless animation.
  const settled = (page: Page) =>
    page.waitForFunction(
      () => document.querySelector(".pill")?.classList.contains("rest") && document.getAnimations().every((a) => a.playState !== "running"),
    );

  it("removes every endless animation once the idle pill has faded out, and starts them again when it shows", async () => {
    const { page } = await openIsland();
    await settled(page);
    // Not paused but gone: a paused animation keeps what the engine drew it with.
    expect(await animations(page)).toEqual([]);

    await send(page, message("thinking", { label: "Transcription…" }));
    await page.waitForFunction(() => document.getAnimations().some((a) => a.playState === "running"));
    expect((await animations(page)).filter(([n]) => n !== "transition")).toEqual([
      ["dots", "running"],
      ["spin", "running"],
    ]);

    await send(page, message("idle"));
    // While it fades out it still turns, so the look does not change; then it rests.
    expect(await pillClass(page)).toBe("pill idle");
    await settled(page);
    expect(await animations(page)).toEqual([]);
    await page.waitForTimeout(1000);
    expect(await animations(page)).toEqual([]);
  });
});
