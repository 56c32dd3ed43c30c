import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shell embeds the built folder and looks the files up by these exact names, so the bundle
// must stay one script, one style sheet and one logo with fixed names.
const SCRIPT_NAME = "assets/index-YtjXE3yw.js";
const STYLE_NAME = "assets/index-B5pugOlZ.css";
const LOGO_NAME = "assets/logo-BkpTsNtA.png";

export default defineConfig({
  plugins: [react()],
  build: {
    target: "es2022",
    cssCodeSplit: false,
    // Small images (the flags) stay inside the script as data URIs; the logo is a file of its own.
    assetsInlineLimit: (file) => (file.includes("logo") ? false : undefined),
    rollupOptions: {
      output: {
        entryFileNames: SCRIPT_NAME,
        chunkFileNames: SCRIPT_NAME,
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? info.name ?? "";
          if (name.endsWith(".css")) return STYLE_NAME;
          if (name.includes("logo") && name.endsWith(".png")) return LOGO_NAME;
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    restoreMocks: true,
    // The longest case takes about a second here; a loaded machine can take many times that.
    testTimeout: 30_000,
  },
});
