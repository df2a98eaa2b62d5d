import { describe, expect, it } from "vitest";
import { PROVIDERS } from "../src/engines/providers";
import { cleanAddress, correctedModel, groupOn, switchGroup, TOOL_GROUPS, type ToolLists } from "../src/screens/settings/rules";
import { CHROME_DOWNLOAD } from "../src/screens/settings/ToolsSection";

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

// The opener's address list, as the shell checks it: https only, the whole address must
// match, "*" is any run of characters.
const OPENER_SCOPE = [
  "https://*.quorvane.kr/*", "https://quorvane.kr/*", "https://t.me/BotFather",
  "https://discord.com/developers/*", "https://docs.claude.com/*", "https://chatgpt.com/*",
  "https://console.anthropic.com/*", "https://www.google.com/chrome/*", "https://openrouter.ai/*",
  "https://aistudio.google.com/*", "https://console.groq.com/*", "https://console.mistral.ai/*",
  "https://console.x.ai", "https://console.x.ai/*", "https://platform.deepseek.com/*",
  "https://z.ai/*", "https://ollama.com/*", "https://lmstudio.ai/*", "https://github.com/openai/codex*",
  "https://opencode.ai/*", "https://api.slack.com/*", "https://myaccount.google.com/apppasswords*",
  "https://appleid.apple.com/*", "https://login.yahoo.com/*", "https://app.fastmail.com/*",
];
const opens = (url: string) =>
  OPENER_SCOPE.some((p) => new RegExp(`^${p.replace(/[.?+^$()[\]{}|\\]/g, "\\$&").replace(/\*/g, ".*")}$`).test(url));

describe("links the settings open", () => {
  it("has the 25 patterns", () => expect(OPENER_SCOPE).toHaveLength(25));

  it.each([...PROVIDERS.map((p) => [p.id, p.link] as const), ["chrome", CHROME_DOWNLOAD] as const])(
    "%s: %s is inside the opener's list",
    (_id, link) => expect(opens(link)).toBe(true),
  );

  it("the check refuses what the shell refuses", () => {
    expect(opens("http://openrouter.ai/keys")).toBe(false);
    expect(opens("https://evil.example/openrouter.ai/")).toBe(false);
    expect(opens("https://myaccount.google.com/security")).toBe(false);
  });
});
