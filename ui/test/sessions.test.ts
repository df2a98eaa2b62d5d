import { h, render, type ComponentChild } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Agent, Session } from "../src/api/types";
import { groupSessions, timeLabel } from "../src/frame/SessionsPanel";
import { LocaleProvider } from "../src/i18n";
import { DetailsPanel } from "../src/screens/chat/DetailsPanel";
import { appStore, resetAppForTests } from "../src/state/app";
import type { TranscriptItem } from "../src/state/transcript";
import { flush, installFakeBridge } from "./fake-bridge";

// The details panel's office view loads its 3D engine after rendering; jsdom has no WebGL, and
// a load still running when the file ends fails the run.
vi.mock("../src/screens/office/scene", () => ({ webglAvailable: () => false, mountView: () => null }));

const until = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 5 });
let root: HTMLElement;

async function mount(node: ComponentChild) {
  render(h(LocaleProvider, null, node), root);
  await until(() => expect(root.firstElementChild).not.toBeNull());
  await flush();
}

beforeEach(() => {
  resetAppForTests();
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

const session = (id: string, updatedAt: number, extra: Partial<Session> = {}): Session =>
  ({ id, title: id, engine: "anthropic", origin: "desktop", updatedAt, createdAt: updatedAt, agentId: "a1", ...extra }) as Session;

describe("date groups", () => {
  // Local time 00:30: the last midnight is half an hour ago.
  const now = new Date(2026, 2, 10, 0, 30).getTime();
  const midnight = new Date(2026, 2, 10, 0, 0).getTime();
  const day = 86_400_000;
  it.each([
    ["23:50 the day before", new Date(2026, 2, 9, 23, 50).getTime(), "yesterday"],
    ["just after midnight", midnight + 60_000, "today"],
    ["exactly 6 × 24 h before midnight", midnight - 6 * day, "week"],
    ["6 days and 1 minute before midnight", midnight - 6 * day - 60_000, "older"],
    ["a day and a minute before midnight", midnight - day - 60_000, "week"],
  ])("%s", (_what, at, group) => {
    expect(groupSessions([session("s", at)], now)).toEqual([{ group, sessions: [session("s", at)] }]);
  });

  it("keeps the list's order within a group and shows groups in their order", () => {
    const list = [session("old", midnight - 30 * day), session("t2", midnight + 2), session("y", midnight - 5), session("t1", midnight + 1)];
    expect(groupSessions(list, now).map((g) => [g.group, g.sessions.map((s) => s.id)])).toEqual([
      ["today", ["t2", "t1"]],
      ["yesterday", ["y"]],
      ["older", ["old"]],
    ]);
  });
});

it("a session of today shows its time, one of last week month and day", () => {
  const now = new Date(2026, 2, 10, 15, 0).getTime();
  expect(timeLabel(new Date(2026, 2, 10, 9, 5).getTime(), "en-GB", now)).toBe("09:05");
  expect(timeLabel(new Date(2026, 2, 5, 9, 5).getTime(), "en-US", now)).toBe("Mar 5");
});

describe("details panel", () => {
  const agent = { id: "a1", name: "Ada", color: "teal", priority: ["anthropic", "openai"], description: "" } as unknown as Agent;
  const s = session("s1", Date.now());
  const text = () => root.textContent ?? "";
  const stateOf = (engine: string) => root.querySelector<HTMLElement>(`[data-engine="${engine}"] .dp-state`)!;

  function setup(patch: Record<string, unknown>) {
    installFakeBridge({});
    appStore.set({
      agents: [agent],
      sessions: [s],
      activeId: "s1",
      engines: { anthropicKey: true, openaiKey: false },
      config: { openai: { model: "gpt", baseUrl: "https://api.openai.com/v1" } } as never,
      ...patch,
    });
  }

  it("while running: the answering engine, a skipped engine that is ready now, no files, no usage", async () => {
    setup({
      running: ["s1"],
      engineRun: { s1: { agentId: "a1", engine: "openai", skipped: [{ engine: "anthropic", reason: "Missing API key" }] } },
    });
    await mount(h(DetailsPanel, { session: s, items: [], current: agent }));
    expect(stateOf("openai").textContent).toBe("Answering");
    expect(stateOf("anthropic").textContent).toBe("Skipped");
    expect(stateOf("anthropic").classList.contains("is-warn")).toBe(true);
    expect(stateOf("anthropic").title).toBe("Missing API key");
    expect(text()).toContain("Working now");
    expect(text()).toContain("No files changed yet");
    expect(text()).toContain("Nothing used yet");
  });

  it("idle: the first ready engine, readiness of the rest in the warn colour, files and credits", async () => {
    const items: TranscriptItem[] = [
      { kind: "tool", id: "t1", name: "write_file", summary: "/work/src/main.rs", running: false, isError: false } as unknown as TranscriptItem,
    ];
    setup({
      usage: { s1: { inputTokens: 10, outputTokens: 5, credits: 1234, costUsd: null } },
      account: { credits: { remaining: 8766 } },
    });
    await mount(h(DetailsPanel, { session: s, items, current: agent }));
    expect(text()).toContain("Answers with Anthropic API key");
    expect(stateOf("anthropic").textContent).toBe("Ready");
    expect(stateOf("openai").textContent).toBe("Set up in Settings");
    expect(stateOf("openai").classList.contains("is-warn")).toBe(true);
    const file = root.querySelector<HTMLElement>(".dp-files li")!;
    expect([file.textContent, file.title]).toEqual(["main.rs", "/work/src/main.rs"]);
    expect(root.querySelector(".dp-amount")!.textContent).toBe("1.23");
    expect(root.querySelector<HTMLElement>(".dp-bar span")!.style.width).toBe("12.34%");
    expect(text()).toContain("Credits used · 8.77 left");
  });

  it("credits while signed out: the amount, an empty bar and no balance line", async () => {
    setup({ usage: { s1: { inputTokens: 1, outputTokens: 1, credits: 500, costUsd: null } } });
    await mount(h(DetailsPanel, { session: s, items: [], current: agent }));
    expect(root.querySelector(".dp-amount")!.textContent).toBe("0.5");
    expect(root.querySelector<HTMLElement>(".dp-bar span")!.style.width).toBe("0%");
    expect(text()).not.toContain("left");
  });
});
