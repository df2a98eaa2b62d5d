import { describe, expect, it } from "vitest";
import type { Agent } from "../src/api/types";
import { mentionedAgents, mentionListOpen, mentionMatches, mentionQuery, pastedName } from "../src/screens/chat/mentions";
import { changedFiles, groupItems, groupSeconds, mediaPaths, statusText, toolKind, type ToolItem } from "../src/screens/chat/tools";
import type { TranscriptItem } from "../src/state/transcript";

const tool = (id: string, over: Partial<ToolItem> = {}): ToolItem => ({
  kind: "tool",
  id,
  name: "shell",
  summary: "",
  output: "",
  isError: false,
  running: false,
  ...over,
});

describe("tool cards", () => {
  it.each([
    ["mcp__agent__read_file", "read"],
    ["mcp__github__create_issue", "run"],
    ["mcp__my_server__read_file", "run"], // a server name with "_" is no prefix
    ["Edit", "edit"],
    ["apply_patch", "edit"],
    ["WebFetch", "read"],
    ["shell", "run"],
  ])("%s is of kind %s", (name, kind) => expect(toolKind(name)).toBe(kind));

  it.each([
    ["Command exited with code 2", "exit 2"],
    ["EXIT: 127", "exit 127"],
    ["exit code 0\n12 passed, 0 failed", "12 passed"],
    ["--- a/f\n+++ b/f\n@@\n+x\n+y\n+z\n-w\n ctx", "+3 \u22121"],
    ["all good", null],
  ])("status of %j is %j", (output, want) => expect(statusText(output)).toBe(want));

  it("groups each run of consecutive tools and never reorders", () => {
    const items: TranscriptItem[] = [
      { kind: "assistant", id: "a1", text: "first" },
      tool("t1"),
      tool("t2"),
      { kind: "assistant", id: "a2", text: "then" },
      tool("t3"),
    ];
    const entries = groupItems(items);
    expect(entries.map((e) => (e.kind === "tools" ? `${e.id}:${e.tools.length}` : e.item.id))).toEqual([
      "a1",
      "g-t1:2",
      "a2",
      "g-t3:1",
    ]);
  });

  it("changed files: finished, successful edits with a path, each once", () => {
    const files = changedFiles([
      tool("1", { name: "edit_file", summary: "a.ts" }),
      tool("2", { name: "Write", summary: "a.ts" }),
      tool("3", { name: "edit_file", summary: "b.ts", isError: true }),
      tool("4", { name: "edit_file", summary: "" }),
      tool("5", { name: "edit_file", summary: "c.ts", running: true }),
      tool("6", { name: "read_file", summary: "d.ts" }),
      tool("7", { name: "mcp__agent__write_file", summary: "e.ts" }),
    ]);
    expect(files).toEqual(["a.ts", "e.ts"]);
  });

  it("a group's seconds only for calls seen live, at least one", () => {
    expect(groupSeconds([tool("1"), tool("2")])).toBeNull();
    expect(groupSeconds([tool("1", { startedAt: 1000, endedAt: 1100 })])).toBe(1);
    expect(groupSeconds([tool("1", { startedAt: 1000, endedAt: 2000 }), tool("2", { endedAt: 4600 })])).toBe(4);
    expect(groupSeconds([tool("1", { startedAt: 1000, endedAt: 2000 }), tool("2", { startedAt: 2000, running: true })])).toBeNull();
  });

  it("media paths of a successful call, each once; none for a failed one", () => {
    const output = "Saved.\r\nMEDIA: /w/media/a.png\n  MEDIA:  /w/media/b.mp3  \nMEDIA: /w/media/a.png\nMEDIA: \nnot MEDIA: x";
    expect(mediaPaths({ output, isError: false })).toEqual(["/w/media/a.png", "/w/media/b.mp3"]);
    expect(mediaPaths({ output, isError: true })).toEqual([]);
  });
});

describe("mentions", () => {
  const agents: Agent[] = [
    { id: "ann", name: "Ann" },
    { id: "annm", name: "Ann Marie" },
    { id: "bo", name: "Bo" },
  ];

  it.each([
    ["@Ann hello", ["ann"]],
    ["@Ann Marie, please", ["annm"]],
    ["ask (@bo) and @ann.", ["bo", "ann"]],
    ["mail a@Ann now", []],
    ["@Annie", []],
    ["@Bo @Bo @Ann", ["bo", "ann"]],
  ])("%j addresses %j", (text, want) => expect(mentionedAgents(text, agents)).toEqual(want));

  it.each([
    ["hi @an", 6, "an"],
    ["a@an", 4, null],
    ["@" + "x".repeat(41), 42, null],
    ["@Ann  Marie", 11, null],
    ["@Ann\nMarie", 11, null],
  ])("query of %j at %d", (text, caret, want) => expect(mentionQuery(text, caret)?.query ?? null).toBe(want));

  it("the list closes once a completed mention runs on into the message", () => {
    const open = (q: string) => mentionListOpen(q, mentionMatches(q, agents));
    expect(open("An")).toBe(true);
    expect(open("Bo")).toBe(false); // exactly one agent, named as typed
    expect(open("xyz")).toBe(true); // only "Create a new agent"
    expect(open("Bo hello")).toBe(false);
  });

  it.each([
    ["image.png", "image/png", "pasted-1700-1.png"],
    ["", "image/jpeg", "pasted-1700-1.jpg"],
    ["", "application/pdf", "pasted-1700-1.png"],
    ["notes.txt", "text/plain", "notes.txt"],
  ])("pasted %j (%s) is stored as %s", (name, type, want) => expect(pastedName(name, type, 1700, 1)).toBe(want));
});
