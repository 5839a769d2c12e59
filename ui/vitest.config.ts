import { defineConfig } from "vitest/config";

// Dates are checked against a zone with daylight saving time, whatever the machine's zone.
process.env.TZ = "Europe/Brussels";

export default defineConfig({
  test: {
    include: ["test/*.test.ts"],
  },
});
