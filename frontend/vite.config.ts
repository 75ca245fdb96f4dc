import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { foldRuntimeChunk } from "./tools/foldRuntimeChunk.ts";

// The shared "intl" module holds React's core, the message formatter and both message tables, so the page can
// preload it beside the application module. Everything else (renderer, icons, views, stores) stays in "index".
// The bundler's interop helpers, which both modules use, are folded into "intl": the page loads two modules.
const intlModule = /node_modules[\\/](react|react-dom|scheduler|react-intl|@formatjs|intl-messageformat|tslib)[\\/]|src[\\/]i18n[\\/]/;

export default defineConfig({
  plugins: [react(), foldRuntimeChunk("intl")],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: { groups: [{ name: "intl", test: intlModule }] },
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
