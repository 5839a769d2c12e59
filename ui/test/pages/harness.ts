// Drives the built pages in Debian's Chromium, served from a small static server of our own,
// with the native side replaced by the fake in fake-native.ts.
import { createServer, type Server } from "node:http";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { join, normalize, resolve } from "node:path";
import { tmpdir } from "node:os";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, inject } from "vitest";
import { installFakeNative, type NativeConfig } from "./fake-native";

const types: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".ttf": "font/ttf",
};

/** Serves `dir` on a free loopback port; only files under it, nothing else. */
async function serve(dir: string): Promise<{ origin: string; close: () => Promise<void> }> {
  const root = resolve(dir);
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    const file = join(root, path);
    try {
      if (!file.startsWith(root + "/") || !statSync(file).isFile()) throw new Error("not a file");
      const ext = path.slice(path.lastIndexOf("."));
      res.writeHead(200, { "content-type": types[ext] ?? "application/octet-stream" });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

// The network is closed here: keep Chromium from trying to reach anything by itself.
const flags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

async function launch(): Promise<Browser> {
  // playwright-core gives each launch a fresh profile directory of its own.
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: flags, headless: true });
}

const contexts = new Set<BrowserContext>();
let pageErrors: string[] = [];

/**
 * Closes every page opened since the last call (each test's pages, from afterEach) and returns
 * the uncaught errors they raised.
 */
async function closePages(): Promise<string[]> {
  await Promise.all([...contexts].map((c) => c.close()));
  contexts.clear();
  const errors = pageErrors;
  pageErrors = [];
  return errors;
}

/**
 * For a test file: one browser and one server of the build for all its tests; each test's pages
 * are closed after it, and an uncaught error in any of them fails it.
 */
export function useBrowser(): { open: (path: string, config: NativeConfig, viewport?: Viewport) => Promise<Opened> } {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serve>>;
  beforeAll(async () => {
    server = await serve(inject("dist"));
    browser = await launch();
  });
  afterEach(async () => expect(await closePages()).toEqual([]));
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return { open: (path, config, viewport) => open(browser, server.origin, path, config, viewport) };
}

type Viewport = { width: number; height: number };

export interface Opened {
  page: Page;
  /** Every command the page sent so far, oldest first. */
  calls: (cmd?: string) => Promise<{ cmd: string; args: Record<string, unknown>; t: number }[]>;
}

/**
 * Opens a page of the build with a fake native side. The clock is Playwright's: it runs on by
 * itself until a test pauses it, and starts on a fixed day so dates read the same every run.
 */
async function open(
  browser: Browser,
  origin: string,
  path: string,
  config: NativeConfig,
  viewport: Viewport = { width: 760, height: 640 },
): Promise<Opened> {
  const context = await browser.newContext({
    viewport,
    locale: "fr-BE",
    timezoneId: "Europe/Brussels",
    deviceScaleFactor: 1,
  });
  contexts.add(context);
  const page = await context.newPage();
  await page.clock.install({ time: config.now ?? startTime });
  await page.addInitScript(installFakeNative, config);
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(origin + path);
  return {
    page,
    calls: (cmd?: string) => page.evaluate((c) => window.__kivo.calls.filter((call) => !c || call.cmd === c), cmd ?? null),
  };
}

/**
 * Stops the page clock a moment from now; from then on its timers move only with runFor. The
 * clock runs on while the request travels, so a moment that has already passed is retried.
 */
export async function pauseAt(page: Page): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 50);
      return;
    } catch (e) {
      if (attempt === 5 || !String(e).includes("to the past")) throw e;
    }
  }
}

/** 3 March 2026, 15:00 in Brussels. */
export const startTime = new Date("2026-03-03T14:00:00Z").getTime();

const artifacts = process.env.KIVO_ARTIFACTS ?? join(tmpdir(), "kivo-page-pictures");

/** Keeps a picture of the page for people to look at. */
export async function keep(page: Page, name: string, clip?: { x: number; y: number; width: number; height: number }) {
  mkdirSync(artifacts, { recursive: true });
  // Let the fonts and transitions settle (in real time: the page clock may be paused).
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await new Promise((r) => setTimeout(r, 600));
  await page.screenshot({ path: join(artifacts, `${name}.png`), clip, animations: "allow" });
}

/**
 * The characters of the element as they are drawn, left to right (line by line, top to bottom):
 * what a reader sees, whatever order the text holds them in.
 */
export function drawnText(locator: Locator): Promise<string> {
  return locator.evaluate((element) => {
    const drawn: { x: number; y: number; c: string }[] = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = range.getBoundingClientRect();
        if (box.width > 0) drawn.push({ x: box.x, y: Math.round(box.y), c: node.data[i] });
      }
    }
    return drawn
      .sort((a, b) => a.y - b.y || a.x - b.x)
      .map((d) => d.c)
      .join("");
  });
}
