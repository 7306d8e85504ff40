/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";

// The program's version is set once, in the project's CMakeLists.txt.
const cmakeLists = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const version = /project\(\s*\S+\s+VERSION\s+([0-9.]+)/.exec(cmakeLists)?.[1];
if (!version) throw new Error("no project VERSION in ../CMakeLists.txt");

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // Both shells serve the page at the root of their origin.
  base: "/",
  define: { __KIVREL_VERSION__: JSON.stringify(version) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // Terser packs the scripts a few KB tighter than esbuild, which matters for the budgets.
    minify: "terser",
    terserOptions: { compress: { passes: 2 }, format: { comments: false } },
    rollupOptions: {
      output: {
        // The first screen's script is the entry; sections shown later and the second language's
        // table are chunks fetched on first use. The style sheet stays one file (cssCodeSplit).
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
