import { defineConfig } from "vitest/config";

// The fonts keep their family's name in the built file names.
function assetName(info: { names?: string[] }): string {
  const name = info.names?.[0] ?? "";
  if (name.startsWith("figtree-")) return "assets/figtree-[hash][extname]";
  if (name.startsWith("jetbrains-mono-")) return "assets/jetbrains-mono-[hash][extname]";
  return "assets/[name]-[hash][extname]";
}

// A plain `npm run build` lands in ../dist; the native build passes its own folder and embeds it.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { assetFileNames: assetName } },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test-setup.ts"],
    // Component tests that render hundreds of rows take seconds on a loaded two-core machine.
    testTimeout: 30000,
  },
});
