import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const inlinedFont = /jetbrains-mono-(cyrillic-ext-[45]00-normal\.woff2?|vietnamese-[45]00-normal\.woff2)$/;

// One module script and one stylesheet, nothing inlined into the document:
// the window's content-security policy allows scripts only from the
// application origin (and by the bundle's hash).
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  server: { port: 5173, strictPort: true },
  build: {
    outDir: process.env.QUARVANE_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // Only the six smallest font files travel inside the stylesheet as data
    // URLs; every other file, fonts included, is an asset of its own. Named
    // rather than left to a size limit, so a font update cannot change the
    // set of assets.
    assetsInlineLimit: (file: string) => inlinedFont.test(file),
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        // The stylesheet is the document's one other asset: named like the script.
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : // Fonts: "<family>-<subset>-<weight>-normal-<tag>.<format>".
              "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // No time limits of vitest's own: each test waits for its promises, and
    // ctest's limit stops a run that hangs (a loaded machine is slow, not wrong).
    testTimeout: 0,
    hookTimeout: 0,
    // Half the processors: the run reports to one main process, whose answers
    // to its workers have a fixed limit that a machine busy many times over
    // can pass while every processor has a worker of its own. ctest counts the
    // same half against its parallel jobs.
    maxWorkers: "50%",
    minWorkers: 1,
  },
});
