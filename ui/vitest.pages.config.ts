import { defineConfig } from "vitest/config";

// The built pages in Chromium (test/pages). KIVO_UI_DIST names a build to test; without it the
// pages are built first into a scratch directory.
// The tests compute the dates they expect in the zone the browser is given.
process.env.TZ = "Europe/Brussels";

export default defineConfig({
  test: {
    include: ["test/pages/*.pages.ts"],
    globalSetup: ["test/pages/build-once.ts"],
    // One browser at a time: the machine is small and shared with the native build.
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
