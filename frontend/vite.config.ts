import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shared "intl" module holds React's core, the message formatter and both message tables, so the page can
// preload it beside the application module. Everything else (renderer, icons, views, stores) stays in "index".
const intlModule = /rolldown[\\/]runtime|node_modules[\\/](react|react-dom|scheduler|react-intl|@formatjs|intl-messageformat|tslib)[\\/]|src[\\/]i18n[\\/]/;

export default defineConfig({
  plugins: [react()],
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
