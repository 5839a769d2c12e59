import { defineConfig } from "vite";
import { resolve } from "node:path";

// The native side serves a fixed set of paths, so every output file gets a fixed name: the two
// page scripts, their stylesheets, and one chunk shared by both pages (the UI library and the
// bridge to the native side).
const entryFiles: Record<string, string> = {
  main: "assets/main-CWBS5Wz6.js",
  island: "assets/island-DtEfwfqm.js",
};
const styleFiles: Record<string, string> = {
  main: "assets/main-CLBK_Xzt.css",
  island: "assets/island-CTr1UEJm.css",
};
const sharedChunk = "assets/event-BPSJ-ewM.js";

export default defineConfig({
  base: "/",
  publicDir: false,
  build: {
    outDir: process.env.KIVO_UI_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        island: resolve(import.meta.dirname, "island.html"),
      },
      output: {
        entryFileNames: (chunk) => {
          const name = entryFiles[chunk.name];
          if (!name) throw new Error(`unexpected entry ${chunk.name}`);
          return name;
        },
        chunkFileNames: (chunk) => {
          if (chunk.name !== "event") throw new Error(`unexpected chunk ${chunk.name}`);
          return sharedChunk;
        },
        assetFileNames: (asset) => {
          const source = asset.names?.[0] ?? "";
          const base = source.replace(/\.css$/, "");
          const name = styleFiles[base];
          if (!name) throw new Error(`unexpected asset ${source}`);
          return name;
        },
        manualChunks: (id) => (id.includes("/node_modules/") || id.endsWith("/src/bridge.ts") ? "event" : undefined),
      },
    },
  },
});
