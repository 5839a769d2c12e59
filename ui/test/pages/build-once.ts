import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    dist: string;
  }
}

// The build under test: KIVO_UI_DIST (CTest hands over the one compiled into the application),
// or a fresh one in a scratch directory.
export default function setup(project: TestProject) {
  const given = process.env.KIVO_UI_DIST;
  if (given) {
    project.provide("dist", given);
    return;
  }
  const out = mkdtempSync(join(tmpdir(), "kivo-pages-"));
  execFileSync("node", ["scripts/build.mjs", out], { stdio: "inherit" });
  project.provide("dist", out);
  return () => rmSync(out, { recursive: true, force: true });
}
