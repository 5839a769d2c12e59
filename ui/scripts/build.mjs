// Builds the two pages and the two fonts into one directory (argument 1, default ./dist) and
// checks that it holds exactly the files the native side serves.
import { build } from "vite";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const out = resolve(process.argv[2] ?? join(ui, "dist"));
process.env.KIVO_UI_OUT = out;

await build({ root: ui, configFile: join(ui, "vite.config.ts"), logLevel: "warn" });

const fonts = join(out, "fonts");
mkdirSync(fonts, { recursive: true });
const pkg = (name, file) => join(ui, "node_modules", "@fontsource-variable", name, "files", file);

// The interface face: an open variable sans served under the name the stylesheets use.
copyFileSync(pkg("manrope", "manrope-latin-wght-normal.woff2"), join(fonts, "Satoshi-Variable.woff2"));

// The display face ships as woff2 only; the pages want TrueType, so decompress it.
const work = mkdtempSync(join(tmpdir(), "kivo-fonts-"));
try {
  const woff2 = join(work, "Cormorant-Variable.woff2");
  copyFileSync(pkg("cormorant", "cormorant-latin-wght-normal.woff2"), woff2);
  execFileSync("woff2_decompress", [woff2], { stdio: "inherit" });
  copyFileSync(join(work, "Cormorant-Variable.ttf"), join(fonts, "Cormorant-Variable.ttf"));
} finally {
  rmSync(work, { recursive: true, force: true });
}

const expected = [
  "/index.html",
  "/assets/main-CWBS5Wz6.js",
  "/assets/main-CLBK_Xzt.css",
  "/island.html",
  "/assets/island-DtEfwfqm.js",
  "/assets/island-CTr1UEJm.css",
  "/assets/event-BPSJ-ewM.js",
  "/fonts/Satoshi-Variable.woff2",
  "/fonts/Cormorant-Variable.ttf",
].sort();

const found = [];
const walk = (dir) => {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) walk(path);
    else found.push("/" + relative(out, path));
  }
};
walk(out);
found.sort();
if (JSON.stringify(found) !== JSON.stringify(expected)) {
  console.error("ui build: unexpected output\n  found:    " + found.join(" ") + "\n  expected: " + expected.join(" "));
  process.exit(1);
}
