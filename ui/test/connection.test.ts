import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commands } from "../src/api/client";
import { app, appStore, resetAppForTests } from "../src/state/app";
import {
  answered,
  checkLink,
  connectionStore,
  linkOf,
  STALLED_AFTER,
  stopWatchingForTests,
  watchConnection,
} from "../src/state/connection";
import { installFakeBridge } from "./fake-bridge";

describe("what a probe's answer says", () => {
  it.each([
    ["unreachable", "down"],
    [403, "replaced"],
    [200, "up"],
    [204, "up"],
    ["timeout", null],
    [503, null],
    [404, null],
  ] as const)("%s reads as %s", (answer, link) => {
    expect(linkOf(answer)).toBe(link);
  });
});

describe("whether a probe was answered at all", () => {
  it.each([
    ["timeout", false],
    [503, false],
    ["unreachable", true],
    [403, true],
    [200, true],
    [404, true],
  ] as const)("%s: %s", (answer, heard) => {
    expect(answered(answer)).toBe(heard);
  });
});

describe("the watch on the program behind a browser tab", () => {
  let probe: number | "unreachable" | "timeout";
  let effects: { lost: number; back: number };

  beforeEach(() => {
    resetAppForTests();
    installFakeBridge({ agents_list: () => Promise.reject(new TypeError("Failed to fetch")) });
    (window.__vantrel as { windowed?: boolean }).windowed = false;
    probe = 200;
    vi.stubGlobal("fetch", async () => {
      if (probe === "unreachable") throw new TypeError("Failed to fetch");
      if (probe === "timeout") throw new DOMException("The operation timed out.", "TimeoutError");
      return { status: probe } as Response;
    });
    effects = { lost: 0, back: 0 };
    watchConnection({ lost: () => effects.lost++, back: () => effects.back++ });
  });

  afterEach(() => {
    stopWatchingForTests();
    vi.unstubAllGlobals();
  });

  it("a call that cannot reach the program says it is not running, once, and so does a restart", async () => {
    probe = "unreachable";
    await expect(commands.agents()).rejects.toEqual({
      message: "Vantrel is not running. Start it again, then open the new address it prints.",
      code: null,
      status: null,
      details: null,
    });
    await expect(commands.agents()).rejects.toMatchObject({ message: expect.stringContaining("not running") });
    expect([connectionStore.get().link, effects.lost]).toEqual(["down", 1]);

    // A new start on the same address refuses this tab's key.
    probe = 403;
    await expect(commands.agents()).rejects.toMatchObject({
      message: "Vantrel was started again. Open the new address it printed where it was started.",
    });
    expect([connectionStore.get().link, effects.lost, effects.back]).toEqual(["replaced", 1, 0]);
  });

  it("a tab whose requests go unanswered says so, drops nothing, and goes on once answered", async () => {
    for (const answer of ["timeout", 503] as const) {
      probe = answer;
      for (let i = 1; i < STALLED_AFTER; i++) await checkLink();
      expect(connectionStore.get()).toEqual({ link: "up", stalled: false });
      await checkLink();
      expect(connectionStore.get()).toEqual({ link: "up", stalled: true });
      probe = 200;
      await checkLink();
      expect(connectionStore.get()).toEqual({ link: "up", stalled: false });
    }
    // One answer between two unanswered probes starts the count again.
    probe = "timeout";
    await checkLink();
    probe = 200;
    await checkLink();
    probe = "timeout";
    await checkLink();
    expect(connectionStore.get().stalled).toBe(false);
    expect(effects).toEqual({ lost: 0, back: 0 });
  });

  it("a program that answers again is read again; a failure it answers stays its own", async () => {
    probe = "unreachable";
    await checkLink();
    probe = 200;
    await checkLink();
    expect([connectionStore.get().link, effects.lost, effects.back]).toEqual(["up", 1, 1]);
    // The channel reached, the refusal is the command's.
    const err = await commands.agents().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(TypeError);
  });
});

describe("a program gone while it ran", () => {
  beforeEach(() => resetAppForTests());

  it("drops what ran and keeps what was typed and queued", () => {
    appStore.set({
      activeId: "s1",
      running: ["s1", "s2"],
      live: {
        s1: [
          { kind: "tool", id: "tool-1", name: "shell", summary: "ls", output: null, isError: false, running: true },
          { kind: "assistant", id: "live-2", text: "Half an ans", streaming: true },
        ],
      },
      queued: { s1: [{ id: "q", prompt: "next", agents: [], attachments: [] }] },
      drafts: { s1: { text: "typed", attachments: [] } },
    });
    app.dropRunning();
    const s = appStore.get();
    expect(s.running).toEqual([]);
    expect(s.live.s1).toEqual([
      { kind: "tool", id: "tool-1", name: "shell", summary: "ls", output: null, isError: false, running: false },
      { kind: "assistant", id: "live-2", text: "Half an ans", streaming: false },
    ]);
    expect(s.queued.s1).toHaveLength(1);
    expect(s.drafts.s1).toEqual({ text: "typed", attachments: [] });
  });
});
