import { h, render, type ComponentChild } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CliSetupFlow } from "../src/engines/CliSetupFlow";
import { LocaleProvider } from "../src/i18n";
import { toastStore } from "../src/lib/toast";
import { CliAccountList } from "../src/screens/settings/engines/CliAccountList";
import { CliEngineCard } from "../src/screens/settings/engines/CliEngineCard";
import { appStore, resetAppForTests } from "../src/state/app";
import { flush, installFakeBridge } from "./fake-bridge";

let root: HTMLElement;
const until = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 5 });

async function mount(node: ComponentChild) {
  render(h(LocaleProvider, null, node), root);
  await until(() => expect(root.firstElementChild).not.toBeNull());
  await flush();
}

const button = (text: string) => {
  const b = [...root.querySelectorAll("button")].find((x) => x.textContent?.trim() === text);
  if (!b) throw new Error(`no button "${text}" in: ${root.textContent}`);
  return b as HTMLButtonElement;
};

const cli = (installed: boolean, loggedIn: boolean | null, version: string | null = null) => ({
  installed,
  path: installed ? "/x" : null,
  version,
  loggedIn,
});

beforeEach(() => {
  resetAppForTests();
  toastStore.set({ toasts: [] });
  root = document.createElement("div");
  document.body.appendChild(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe("account list", () => {
  it("moving the second Codex account up swaps only the Codex entries", async () => {
    const fake = installFakeBridge({
      config_set: (a: Record<string, unknown>) => a.config,
      engines_status: () => appStore.get().engines,
    });
    const list = [
      { id: "default", cli: "claude", label: "", enabled: true },
      { id: "default", cli: "codex", label: "", enabled: true },
      { id: "work", cli: "claude", label: "Work", enabled: true },
      { id: "work", cli: "codex", label: "", enabled: false },
    ];
    appStore.set({ config: { cliAccounts: list }, engines: { accounts: [] } });
    await mount(h(CliAccountList, { cli: "codex" }));
    const rows = [...root.querySelectorAll("[data-account]")];
    expect(rows.map((r) => r.getAttribute("data-account"))).toEqual(["default", "work"]);
    // Named by its id while its label is empty; the default one has no remove button.
    expect(rows[1]!.querySelector("input")!.getAttribute("aria-label")).toBe("work");
    expect(rows[0]!.querySelector('[aria-label="Remove"]')).toBeNull();
    expect(rows[0]!.textContent).toContain("Your usual sign-in");
    (rows[1]!.querySelector('[aria-label="Move up"]') as HTMLButtonElement).click();
    await until(() => expect(fake.cmds()).toContain("config_set"));
    const saved = fake.calls.find((c) => c.cmd === "config_set")!.args.config as { cliAccounts: unknown };
    expect(saved.cliAccounts).toEqual([list[0], list[3], list[2], list[1]]);
  });

  it("shows limits while in force and who answers next", async () => {
    installFakeBridge({});
    const now = Date.now();
    appStore.set({
      config: {
        cliAccounts: [
          { id: "default", cli: "claude", label: "", enabled: true },
          { id: "a1", cli: "claude", label: "Work", enabled: true },
        ],
      },
      engines: {
        accounts: [
          { cli: "claude", id: "default", loggedIn: true, active: false, limitedUntil: now + 3_600_000, skippedUntil: null },
          { cli: "claude", id: "a1", loggedIn: true, active: true, limitedUntil: now - 1000, skippedUntil: null },
        ],
      },
    });
    await mount(h(CliAccountList, { cli: "claude" }));
    expect(root.textContent).toContain('Next replies use "Work".');
    const rows = [...root.querySelectorAll("[data-account]")];
    expect(rows[0]!.textContent).toMatch(/Limit until \d\d:\d\d/);
    expect(rows[0]!.textContent).toContain("Try again");
    expect(rows[1]!.textContent).not.toContain("Limit until");
    expect(rows[1]!.textContent).toContain("In use");
  });
});

describe("setup flow", () => {
  it("Cancel during an install returns to the button with no error", async () => {
    let finish: (v: unknown) => void = () => {};
    const fake = installFakeBridge({
      cli_setup: () =>
        new Promise((_, reject) => {
          finish = reject;
        }),
      cli_setup_cancel: () => {
        finish({ code: "SETUP_CANCELLED", message: "Cancelled.", status: 499, details: null });
        return true;
      },
      engines_status: () => appStore.get().engines,
    });
    appStore.set({ config: {}, engines: { codex: cli(false, null) } });
    await mount(h(CliSetupFlow, { cli: "codex" }));
    expect(root.textContent).toContain("Installs the official Codex CLI");
    button("Install and sign in with ChatGPT").click();
    await until(() => expect(root.textContent).toContain("Installing the Codex CLI…"));
    fake.emit("cli-setup", { cli: "codex", account: "default", step: "install", kind: "line", text: "added 1 package" });
    await until(() => expect(root.querySelector(".cli-flow-line")?.textContent).toBe("added 1 package"));
    button("Cancel").click();
    await until(() => expect(button("Install and sign in with ChatGPT")).toBeTruthy());
    expect(root.querySelector(".vs-danger-box")).toBeNull();
    expect(fake.calls.find((c) => c.cmd === "cli_setup")!.args).toEqual({ cli: "codex", step: "install", account: "default" });
  });

  it("opens only the CLIs' sign-in pages; another address is shown as text", async () => {
    let finish: (v: unknown) => void = () => {};
    const fake = installFakeBridge({
      cli_setup: () => new Promise((resolve) => (finish = resolve)),
      cli_setup_input: () => null,
      engines_status: () => appStore.get().engines,
    });
    appStore.set({ config: {}, engines: { claude: cli(true, false) } });
    await mount(h(CliSetupFlow, { cli: "claude" }));
    button("Sign in with Claude").click();
    await until(() => expect(root.textContent).toContain("Approve the sign-in in your browser…"));
    fake.emit("cli-setup", { cli: "claude", account: "default", step: "login", kind: "url", text: "https://evil.test/oauth" });
    await until(() => expect(root.querySelector(".cli-flow-url")?.textContent).toBe("https://evil.test/oauth"));
    expect(root.textContent).not.toContain("Open the sign-in page");
    // Another CLI's or account's events are not this flow's.
    fake.emit("cli-setup", { cli: "codex", account: "default", step: "login", kind: "url", text: "https://claude.ai/oauth/authorize?x" });
    fake.emit("cli-setup", { cli: "claude", account: "default", step: "login", kind: "url", text: "https://claude.ai/oauth/authorize?code=true" });
    await until(() => expect(button("Browser didn't open? Open the sign-in page")).toBeTruthy());
    const field = root.querySelector<HTMLInputElement>('input[placeholder="Code from the sign-in page"]')!;
    field.value = "abc";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await until(() => expect(button("Submit").disabled).toBe(false));
    button("Submit").click();
    await until(() => expect(button("Submit").disabled).toBe(true));
    expect(fake.calls.find((c) => c.cmd === "cli_setup_input")!.args).toEqual({ cli: "claude", text: "abc" });
    finish(null);
  });

  it("a failed step says why; installing OpenCode never signs in", async () => {
    const fake = installFakeBridge({
      cli_setup: (a: Record<string, unknown>) =>
        a.cli === "codex"
          ? Promise.reject({ code: "SETUP_FAILED", message: "npm ERR! 404\nnot found", status: 502, details: null })
          : null,
      engines_status: () => {
        const e = appStore.get().engines as Record<string, unknown>;
        return { ...e, opencode: cli(true, null) };
      },
    });
    appStore.set({ config: {}, engines: { codex: cli(false, null), opencode: cli(false, null) } });
    await mount(h("div", null, h(CliSetupFlow, { cli: "codex" }), h(CliSetupFlow, { cli: "opencode" })));
    button("Install OpenCode").click();
    await until(() => expect(root.querySelector('[data-cli-flow="opencode"]')?.textContent).toContain("Connected."));
    button("Install and sign in with ChatGPT").click();
    await until(() => expect(root.querySelector(".vs-danger-box")?.textContent).toBe("npm ERR! 404\nnot found"));
    expect(fake.calls.filter((c) => c.cmd === "cli_setup").map((c) => `${c.args.cli}:${c.args.step}`)).toEqual([
      "opencode:install",
      "codex:install",
    ]);
  });
});

describe("engine card", () => {
  it("reads the detection and offers the flow only when something is missing", async () => {
    installFakeBridge({});
    appStore.set({ config: { cliAccounts: [] }, engines: { codex: cli(true, false, "codex-cli 0.177.3"), accounts: [] } });
    const props = { cli: "codex" as const, title: "Codex", body: "b", guide: "https://github.com/openai/codex", pathKey: "codexPath" as const };
    await mount(h(CliEngineCard, props));
    expect(root.textContent).toContain("Installed codex-cli 0.177.3");
    expect(root.textContent).toContain("Not signed in");
    expect(root.textContent).toContain("Sign in with ChatGPT");
    expect(root.textContent).toContain("Accounts and priority");
    appStore.set({ engines: { codex: cli(true, true, "codex-cli 0.177.3"), accounts: [] } });
    await until(() => expect(root.textContent).toContain("Signed in"));
    expect(root.textContent).not.toContain("Sign in with ChatGPT");
  });
});
