import { defineConfig } from "vitest/config";

export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    include: ["test/**/*.test.ts"],
    environment: "happy-dom",
    // A language chunk is transformed on its first import; on a busy machine that alone can
    // pass Vitest's 5 s default, which says nothing about the code under test.
    testTimeout: 30_000,
    reporters: ["default"],
  },
});
