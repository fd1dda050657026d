import { defineConfig } from "vite";

// The page bridge: one classic script, not part of the page's bundle, that the shell injects before
// the page's own scripts run. The native build passes the folder it embeds it from.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: "../dist-bridge",
    emptyOutDir: true,
    lib: { entry: "src/bridge/injected.ts", formats: ["iife"], name: "vellmarBridge", fileName: () => "injected.js" },
  },
});
