import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // One script and one stylesheet: the launcher embeds every file of the bundle.
    cssCodeSplit: false,
    modulePreload: false,
    target: "safari15",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // A page's first render takes seconds on a slow, busy machine; a limit only ends a
    // test that has already failed, so it is generous.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // One worker per processor (Vitest's default leaves one free): on two cores, twice as fast.
    maxWorkers: "100%",
  },
});
