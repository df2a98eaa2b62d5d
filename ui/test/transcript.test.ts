import { describe, expect, it } from "vitest";
import type { Message } from "../src/api/types";
import { applyLiveEvent, historyItems, toolSummary, type AgentEvent, type TranscriptItem } from "../src/state/transcript";
import { durationText, nextTurnStatus, turnPhase, type TurnStatus } from "../src/state/turns";

// Feeds events through the live rule the way the store does: n counts from 1.
function live(events: AgentEvent[], start: TranscriptItem[] = []): TranscriptItem[] {
  return events.reduce((list, ev, i) => applyLiveEvent(list, ev, i + 1, 1000 + i), start);
}

describe("live transcript", () => {
  it("deltas stream into one item that a whole text then closes", () => {
    const items = live([
      { type: "textDelta", delta: "Hel" },
      { type: "textDelta", delta: "lo" },
      { type: "text", text: "Hello there" },
      { type: "textDelta", delta: "Next" },
    ]);
    expect(items).toEqual([
      { kind: "assistant", id: "live-1", text: "Hello there" },
      { kind: "assistant", id: "live-4", text: "Next", streaming: true },
    ]);
  });

  it("tools finish by id, in start order; an unknown end adds a finished item", () => {
    const items = live([
      { type: "toolStart", id: "a", name: "shell", summary: "ls" },
      { type: "toolStart", id: "b", name: "read", summary: "x" },
      { type: "toolEnd", id: "a", output: "ok", isError: false },
      { type: "toolEnd", id: "zz", output: "boom", isError: true },
    ]);
    expect(items.map((i) => i.kind === "tool" && [i.id, i.name, i.running, i.output])).toEqual([
      ["tool-a", "shell", false, "ok"],
      ["tool-b", "read", true, null],
      ["tool-zz-4", "tool", false, "boom"],
    ]);
    expect(items[0]).toMatchObject({ startedAt: 1000, endedAt: 1002 });
    expect(items[2]).toMatchObject({ summary: "", isError: true });
  });

  it("a tool start without id is numbered by the event", () => {
    expect(live([{ type: "toolStart", name: "x" }])[0]!.id).toBe("tool-1");
  });

  it("approvals resolve by id; an unknown id changes nothing", () => {
    const start = live([{ type: "approval", approvalId: "ap1", tool: "shell", summary: "rm" }]);
    const resolved = applyLiveEvent(start, { type: "approvalResolved", approvalId: "ap1", approved: false }, 2, 0);
    expect(resolved[0]).toMatchObject({ kind: "approval", state: "denied" });
    const same = applyLiveEvent(start, { type: "approvalResolved", approvalId: "nope", approved: true }, 2, 0);
    expect(same).toBe(start);
  });

  it("notices, dividers and speakers get numbered ids; unknown types are ignored", () => {
    const items = live([
      { type: "notice", code: "FALLBACK", message: "m" },
      { type: "compacted" },
      { type: "speaker", agentId: "ag" },
      { type: "mystery" },
    ]);
    expect(items.map((i) => i.id)).toEqual(["notice-1", "divider-2", "speaker-3"]);
  });
});

const msg = (id: number, role: string, content: string, payload: unknown = null, agentId: string | null = null): Message => ({
  id,
  role,
  content,
  payload,
  createdAt: id * 10,
  agentId,
});

describe("history", () => {
  it("speaker items mark a change of speaking agent, reset by the user", () => {
    const items = historyItems([
      msg(1, "user", "hi"),
      msg(2, "assistant", "from A", null, "A"),
      msg(3, "assistant", "again A", null, "A"),
      msg(4, "tool", "", { cliTool: { name: "Bash", summary: "ls", output: "x", isError: false } }, "B"),
      msg(5, "user", "next"),
      msg(6, "assistant", "A once more", null, "A"),
    ]);
    expect(items.map((i) => i.id)).toEqual(["m1", "m2-s", "m2", "m3", "m4-s", "m4", "m5", "m6-s", "m6"]);
    expect(items[4]).toEqual({ kind: "speaker", id: "m4-s", agentId: "B", at: 40 });
  });

  it("tool results take the recorded tool use's name and summary", () => {
    const items = historyItems([
      msg(1, "assistant", "  ", {
        blocks: [
          { t: "tool_use", id: "u1", name: "shell", input: { command: "echo   a\n" } },
          { t: "raw", provider: "anthropic", block: { type: "compaction" } },
        ],
      }),
      msg(2, "tool", "", {
        blocks: [
          { t: "text", text: "ignored" },
          { t: "tool_result", id: "u1", content: "a", is_error: false },
          { t: "tool_result", id: "lost", content: "?", is_error: true },
        ],
      }),
    ]);
    expect(items).toEqual([
      { kind: "divider", id: "m1-c" },
      { kind: "tool", id: "m2-1", name: "shell", summary: "echo a", output: "a", isError: false, running: false },
      { kind: "tool", id: "m2-2", name: "tool", summary: "", output: "?", isError: true, running: false },
    ]);
  });

  it("user attachments, summaries and notices", () => {
    const items = historyItems([
      msg(1, "user", "see", { attachments: [{ name: "a.png", path: "/a.png" }, { name: 3 }, "x"] }),
      msg(2, "summary", "..."),
      msg(3, "notice", "fell back", { code: "ENGINE_FALLBACK" }),
      msg(4, "notice", "plain"),
      msg(5, "system", "nothing"),
    ]);
    expect(items).toEqual([
      { kind: "user", id: "m1", text: "see", messageId: 1, at: 10, attachments: [{ name: "a.png", path: "/a.png" }] },
      { kind: "divider", id: "m2" },
      { kind: "notice", id: "m3", code: "ENGINE_FALLBACK", message: "fell back" },
      { kind: "notice", id: "m4", code: "ERROR", message: "plain" },
    ]);
  });
});

describe("tool summary", () => {
  it.each([
    [{ command: "ls   -la \n  /tmp\n" }, "ls -la /tmp"],
    [{ query: "  ", url: "https://x" }, "https://x"],
    [{ text: 5, name: "n" }, "n"],
    [{ other: "x" }, ""],
    [null, ""],
    [{ path: "p".repeat(200) }, "p".repeat(160) + "…"],
    [{ path: "한".repeat(161) }, "한".repeat(160) + "…"],
  ])("%j -> %s", (input, want) => expect(toolSummary(input)).toBe(want));
});

describe("turn status", () => {
  const run = (events: AgentEvent[]): TurnStatus | null =>
    events.reduce<TurnStatus | null>((st, ev, i) => nextTurnStatus(st ?? undefined, ev, i * 1000), null);

  it.each<[AgentEvent[], number, string]>([
    [[{ type: "started" }], 1000, "thinking"],
    [[{ type: "started" }], 91_001, "stalled"],
    [[{ type: "started" }, { type: "approval" }], 95_000, "approval"],
    [[{ type: "started" }, { type: "toolStart", name: "x" }], 200_000, "tool"],
    [[{ type: "started" }, { type: "toolStart", name: "x" }, { type: "toolEnd" }], 3000, "thinking"],
  ])("%j at %d is %s", (events, now, phase) => {
    expect(turnPhase(run(events) ?? undefined, now)).toBe(phase);
  });

  it("a finish ends the turn and a run first seen mid-way has no start", () => {
    expect(run([{ type: "started" }, { type: "finished" }])).toBeNull();
    expect(run([{ type: "textDelta" }])!.startedAt).toBeNull();
    expect(turnPhase(undefined, 0)).toBe("unknown");
  });

  it.each([
    [45_000, "45s"],
    [185_000, "3m 5s"],
    [7_500_000, "2h 5m"],
    [7_200_000, "2h"],
    [-5, "0s"],
  ])("duration %d -> %s", (ms, want) => expect(durationText(ms)).toBe(want));
});
