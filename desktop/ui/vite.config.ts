import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// One module script and one stylesheet, nothing inlined into the document:
// the window's content-security policy allows scripts only from the
// application origin (and by the bundle's hash).
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { port: 5173, strictPort: true },
  build: {
    outDir: process.env.QUARVANE_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        // The stylesheet is the document's one other asset: named like the script.
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
