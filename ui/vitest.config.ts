import { defineConfig } from "vitest/config";

export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    include: ["test/**/*.test.ts"],
    environment: "happy-dom",
    // Beside the browser tests of a full run, a first import of a language chunk alone can
    // take longer than the default 5 s.
    testTimeout: 30_000,
    reporters: ["default"],
  },
});
