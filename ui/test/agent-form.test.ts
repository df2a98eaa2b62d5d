import { describe, expect, it } from "vitest";
import { markedAgent } from "../src/frame/AgentStrip";
import {
  addPending,
  canSave,
  changeCount,
  docSizeText,
  engineCandidates,
  initialForm,
  moveItem,
  pickedPaths,
  removePending,
} from "../src/screens/agent/form";
import { initialAppState } from "../src/state/app";

const agent = {
  id: "a1",
  name: "Coder",
  description: "",
  instructions: "Run the tests.",
  color: "teal",
  priority: ["claude-code", "codex"],
  permissionMode: "ask",
  workdir: null,
  updatedAt: 5,
};

describe("agent form", () => {
  it.each([
    [0, "indigo"],
    [3, "amber"],
    [7, "slate"],
    [8, "indigo"],
  ])("a new agent after %d agents takes %s", (count, color) => {
    expect(initialForm(undefined, count, "").color).toBe(color);
  });

  it("starts a new agent empty, with the first-run name when given", () => {
    expect(initialForm(undefined, 0, "My agent")).toEqual({
      name: "My agent",
      description: "",
      instructions: "",
      color: "indigo",
      priority: [],
      permissionMode: "acceptEdits",
      workdir: null,
    });
  });

  it("counts changed fields; the request order counts once and not when moved back", () => {
    const base = initialForm(agent, 1, "");
    const swapped = { ...base, priority: moveItem(base.priority, 0, 1) };
    expect(changeCount(swapped, base)).toBe(1);
    expect(changeCount({ ...swapped, priority: moveItem(swapped.priority, 1, 0) }, base)).toBe(0);
    expect(changeCount({ ...base, name: "Coder2", color: "rose", workdir: "/p" }, base)).toBe(3);
  });

  it.each([
    ["a name of spaces", { name: "   " }, true, 0, false, false],
    ["no engine", { priority: [] }, true, 0, false, false],
    ["a new agent with a name and an engine", {}, true, 0, false, true],
    ["an existing agent without changes", {}, false, 0, false, false],
    ["an existing agent with a change", {}, false, 1, false, true],
    ["while saving", {}, true, 0, true, false],
  ])("save with %s: %s", (_name, patch, isNew, changes, saving, want) => {
    const form = { ...initialForm(agent, 1, ""), ...patch };
    expect(canSave(form, isNew, changes, saving)).toBe(want);
  });

  it.each([
    ["the first up", ["a", "b", "c"], 0, -1, ["a", "b", "c"]],
    ["the last down", ["a", "b", "c"], 2, 3, ["a", "b", "c"]],
    ["onto itself", ["a", "b", "c"], 1, 1, ["a", "b", "c"]],
    ["the first onto the third", ["a", "b", "c", "d"], 0, 2, ["b", "c", "a", "d"]],
    ["the last to the top", ["a", "b", "c"], 2, 0, ["c", "a", "b"]],
  ])("moving %s", (_name, list, from, to, want) => {
    expect(moveItem(list, from, to)).toEqual(want);
  });

  it("offers the engines not yet listed, in the fixed order", () => {
    expect(engineCandidates(["codex", "quorvane", "groq", "ollama"])).toHaveLength(11);
    expect(engineCandidates(["codex"]).slice(-2)).toEqual(["claude-code", "opencode"]);
  });

  it("keeps pending documents once each and removes them by file name", () => {
    const pending = addPending(["/a/notes.txt"], ["/a/notes.txt", "/b/notes.txt", "C:\\docs\\plan.pdf"]);
    expect(pending).toEqual(["/a/notes.txt", "/b/notes.txt", "C:\\docs\\plan.pdf"]);
    expect(removePending(pending, "notes.txt")).toEqual(["C:\\docs\\plan.pdf"]);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [20_971_520, "20.0 MB"],
  ])("a document of %d bytes reads %s", (size, want) => {
    expect(docSizeText(size)).toBe(want);
  });

  it.each([
    ["/a", ["/a"]],
    [["/a", "/b", 3], ["/a", "/b"]],
    [null, []],
    [{ path: "/a" }, []],
    ["", []],
  ])("a dialog answer %j picks %j", (answer, want) => {
    expect(pickedPaths(answer)).toEqual(want);
  });
});

describe("agent strip", () => {
  const state = (patch: object) => ({
    ...initialAppState(),
    agentId: "a3",
    sessions: [{ id: "s1", title: "t", agentId: "a2" }],
    ...patch,
  });
  it.each([
    ["the edited agent in the editor", { view: "agent", editing: "a1", activeId: "s1" }, "a1"],
    ["none while a new agent is made", { view: "agent", editing: "new" }, null],
    ["the open conversation's agent", { view: "chat", activeId: "s1" }, "a2"],
    ["else the selected agent", { view: "chat", activeId: null }, "a3"],
  ])("marks %s", (_name, patch, want) => {
    expect(markedAgent(state(patch) as ReturnType<typeof initialAppState>)).toBe(want);
  });
});
