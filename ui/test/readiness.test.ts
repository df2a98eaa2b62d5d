import { describe, expect, it } from "vitest";
import { engineOrder, engineStatus, firstReadyEngine, readyEngines, type EnginesStatus } from "../src/engines/readiness";

const NOW = 1_000_000;
const cli = (installed: boolean, loggedIn?: boolean) => ({ installed, loggedIn });
const base: EnginesStatus = {
  claude: cli(true, true),
  codex: cli(false),
  opencode: cli(true),
  anthropicKey: false,
  openaiKey: false,
  providers: { groq: { key: true }, deepseek: { key: false }, ollama: { reachable: true }, lmstudio: {} },
  accounts: [],
};
const user = { id: "u", email: "u@example.com" };

describe("engine readiness", () => {
  it("lists all fifteen engines in the fixed order", () => {
    expect(engineOrder).toEqual([
      "quorvane", "anthropic", "openrouter", "ollama", "lmstudio", "zai", "deepseek", "gemini",
      "groq", "mistral", "xai", "openai", "claude-code", "codex", "opencode",
    ]);
  });

  it("reads Checking… before engines_status answers, except the cloud route", () => {
    for (const id of engineOrder.filter((e) => e !== "quorvane")) {
      expect(engineStatus(id, { engines: null, config: null, user })).toBe("checking");
    }
    expect(engineStatus("quorvane", { engines: null, config: null, user })).toBe("ready");
    expect(engineStatus("quorvane", { engines: null, config: null, user: null })).toBe("signInRequired");
    expect(engineStatus(undefined, { engines: base, config: null, user })).toBe("checking");
  });

  it.each([
    ["groq with a key and no model", "groq", {}, "noModel"],
    ["groq with a key and a model", "groq", { providers: { groq: { model: " llama " } } }, "ready"],
    ["deepseek without a key", "deepseek", {}, "notReady"],
    ["mistral whose key was never reported", "mistral", {}, "notReady"],
    ["ollama reachable, no model, no default", "ollama", {}, "noModel"],
    ["lmstudio never probed is not 'not running'", "lmstudio", { providers: { lmstudio: { model: "m" } } }, "ready"],
    ["anthropic without a key", "anthropic", {}, "notReady"],
    ["openai custom server with a model needs no key", "openai", { openai: { baseUrl: "http://127.0.0.1:8000/v1", model: "m" } }, "ready"],
    ["openai's own API without a key", "openai", { openai: { baseUrl: "HTTPS://API.OPENAI.COM/v1", model: "m" } }, "notReady"],
    ["a host that only starts like OpenAI's is a custom server", "openai", { openai: { baseUrl: "https://api.openai.company/v1", model: "m" } }, "ready"],
    ["openai without a model", "openai", { openai: { baseUrl: "http://x", model: "  " } }, "notReady"],
    ["codex not installed", "codex", {}, "notInstalled"],
    ["claude without cliAccounts counts as signed in", "claude-code", {}, "ready"],
    ["opencode installed", "opencode", {}, "ready"],
  ])("%s", (_name, id, config, want) => {
    expect(engineStatus(id, { engines: base, config, user: null, now: NOW })).toBe(want);
  });

  it("openai's own API with its key is ready", () => {
    const engines = { ...base, openaiKey: true };
    expect(engineStatus("openai", { engines, config: { openai: { baseUrl: "https://api.openai.com/v1", model: "m" } }, user: null })).toBe("ready");
  });

  describe("Claude accounts", () => {
    const accounts = (states: EnginesStatus["accounts"]) => ({ ...base, accounts: states });
    const config = (entries: object[]) => ({ cliAccounts: entries });
    const def = { id: "default", cli: "claude", label: "", enabled: true };
    const work = { id: "w1", cli: "claude", label: "Work", enabled: true };

    it.each([
      ["default signed out, other signed in", [def, work], [{ cli: "claude", id: "default", loggedIn: false }, { cli: "claude", id: "w1", loggedIn: true }], "ready"],
      ["every account switched off", [{ ...def, enabled: false }], [{ cli: "claude", id: "default", loggedIn: true }], "notSignedIn"],
      ["sign-in failed recently", [def], [{ cli: "claude", id: "default", loggedIn: true, skippedUntil: NOW + 1 }], "notSignedIn"],
      ["usage limit only", [def], [{ cli: "claude", id: "default", loggedIn: true, limitedUntil: NOW + 1 }], "ready"],
      ["an enabled entry without a state", [def], [], "ready"],
      ["codex entries do not count", [{ ...def, cli: "codex" }], [], "notSignedIn"],
    ])("%s", (_name, entries, states, want) => {
      expect(engineStatus("claude-code", { engines: accounts(states), config: config(entries), user: null, now: NOW })).toBe(want);
    });

    it("without an accounts list the CLI's own sign-in decides", () => {
      const engines = { ...base, claude: cli(true, false), accounts: undefined };
      expect(engineStatus("claude-code", { engines, config: config([def]), user: null })).toBe("notSignedIn");
    });
  });

  it("filters by readiness in the fixed order", () => {
    const input = { engines: base, config: { providers: { groq: { model: "m" } } }, user, now: NOW };
    expect(readyEngines(input)).toEqual(["quorvane", "groq", "claude-code", "opencode"]);
    expect(firstReadyEngine(["codex", "opencode", "claude-code"], input)).toBe("opencode");
    expect(firstReadyEngine(["codex"], input)).toBeUndefined();
  });
});
