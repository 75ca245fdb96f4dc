// Builds the logic harness page into e2e/harness-dist, separately from the application's own bundle.
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  // The views harness shows the page's pictures from the same paths.
  publicDir: fileURLToPath(new URL("../../public", import.meta.url)),
  plugins: [react()],
  logLevel: "warn",
  build: {
    outDir: fileURLToPath(new URL("../harness-dist", import.meta.url)),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        logic: fileURLToPath(new URL("./index.html", import.meta.url)),
        views: fileURLToPath(new URL("./views.html", import.meta.url)),
      },
    },
  },
});
