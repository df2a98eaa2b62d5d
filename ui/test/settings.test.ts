import { describe, expect, it } from "vitest";
import { cleanAddress, correctedModel, groupOn, switchGroup, TOOL_GROUPS, type ToolLists } from "../src/screens/settings/rules";

const lists = (disabled: string[] = [], enabled: string[] = []): ToolLists => ({ disabled, enabled });

describe("tool group switches", () => {
  it.each([
    // group, lists before, switched to, lists after
    ["computer", lists(), true, lists([], ["computer"])],
    ["computer", lists([], ["computer"]), false, lists()],
    ["web", lists(), false, lists(["web"])],
    ["web", lists(["web"]), true, lists()],
    ["web", lists(["web"], ["web"]), true, lists()],
    ["computer", lists(["computer"]), true, lists([], ["computer"])],
    ["shell", lists(["web"], ["computer"]), false, lists(["web", "shell"], ["computer"])],
  ] as const)("%s in %j switched %s gives %j", (group, before, on, after) => {
    const next = switchGroup({ disabled: [...before.disabled], enabled: [...before.enabled] }, group, on);
    expect(next).toEqual(after);
    expect(groupOn(next, group)).toBe(on);
  });

  it("computer is opt-in, every other group is on until switched off", () => {
    expect(TOOL_GROUPS.filter((g) => groupOn(lists(), g))).toEqual(["files", "shell", "web", "browser", "image", "speech"]);
    expect(groupOn(lists(["computer"], ["computer"]), "computer")).toBe(false); // disabled wins
  });
});

describe("model correction when a list arrives", () => {
  it.each([
    ["kept when offered", "b", "a", ["a", "b"], "b"],
    ["gone: the default when offered", "gone", "a", ["x", "a"], "a"],
    ["gone, no default: the first", "gone", "", ["x", "y"], "x"],
    ["gone, default not offered: the first", "gone", "a", ["x", "y"], "x"],
    ["none stored: the default", "", "a", ["x", "a"], "a"],
    ["empty list: nothing", "gone", "a", [], null],
  ] as const)("%s", (_name, stored, fallback, list, want) => {
    expect(correctedModel(stored, fallback, list)).toBe(want);
  });
});

describe("local server address", () => {
  const def = "http://127.0.0.1:1234/v1";
  it.each([
    ["  http://127.0.0.1:9/v1///  ", "http://127.0.0.1:9/v1"],
    ["http://127.0.0.1:1234/v1", null],
    ["  http://127.0.0.1:1234/v1/ ", null],
    ["   ", null],
    ["http://gpu-box:1234/v1", "http://gpu-box:1234/v1"],
  ])("%j is stored as %j", (typed, want) => {
    expect(cleanAddress(typed, def)).toBe(want);
  });
});
