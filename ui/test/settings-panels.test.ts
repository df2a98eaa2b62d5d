import { h, render, type ComponentChild } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { findProvider } from "../src/engines/providers";
import { LocaleProvider } from "../src/i18n";
import { toastStore } from "../src/lib/toast";
import { KeyRow } from "../src/screens/settings/KeyCard";
import { ModelChooser } from "../src/screens/settings/ModelChooser";
import { ToolsSection } from "../src/screens/settings/ToolsSection";
import { appStore, resetAppForTests } from "../src/state/app";
import { flush, installFakeBridge } from "./fake-bridge";

let root: HTMLElement;
const toastTexts = () => toastStore.get().toasts.map((t) => t.text);

// Waits for what the component shows, not for a number of ticks: a loaded machine can take
// longer to load the dictionary and run the effects.
const until = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 5 });

async function mount(node: ComponentChild) {
  render(h(LocaleProvider, null, node), root);
  await until(() => expect(root.firstElementChild).not.toBeNull());
  await flush();
}

function type(input: HTMLInputElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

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

describe("key row", () => {
  const keychainDown = {
    code: "KEYCHAIN_UNAVAILABLE",
    message: "Could not save to the system credential store",
    status: 500,
    details: { reason: "No Secret Service is reachable on the session D-Bus." },
  };

  it("a refused write keeps the typed key and says why, without the key", async () => {
    installFakeBridge({ secret_set: () => Promise.reject(keychainDown) });
    await mount(h(KeyRow, { name: "anthropic-api-key", label: "Anthropic API key" }));
    const input = root.querySelector("input")!;
    type(input, "  sk-ant-secret  ");
    await until(() => expect(root.querySelector<HTMLButtonElement>("button[type=submit]")!.disabled).toBe(false));
    root.querySelector<HTMLButtonElement>("button[type=submit]")!.click();
    await until(() => expect(toastTexts()).toHaveLength(1));
    expect(input.value).toBe("  sk-ant-secret  ");
    // The text of the code, then the store's reason and what the store needs.
    expect(toastStore.get().toasts.map((t) => [t.text, t.description])).toEqual([
      [
        "Could not save to the system keychain.",
        "No Secret Service is reachable on the session D-Bus. Keys are kept in the desktop's Secret Service (such as gnome-keyring), which must be running and unlocked.",
      ],
    ]);
  });

  it("a running save is shown; the stored key is sent trimmed and the field emptied", async () => {
    let finish: (v: null) => void = () => {};
    const fake = installFakeBridge({
      secret_set: () => new Promise((r) => (finish = r)),
      secret_status: { "anthropic-api-key": true },
    });
    await mount(h(KeyRow, { name: "anthropic-api-key", label: "Anthropic API key" }));
    const input = root.querySelector("input")!;
    type(input, "  sk-ant-secret  ");
    const save = root.querySelector<HTMLButtonElement>("button[type=submit]")!;
    await until(() => expect(save.disabled).toBe(false));
    save.click();
    await until(() => expect([save.disabled, !!save.querySelector(".vs-spinner")]).toEqual([true, true]));
    finish(null);
    await until(() => expect(toastTexts()).toEqual(["Saved"]));
    await until(() => expect(root.textContent).toContain("Saved in your system keychain"));
    expect(fake.calls.find((c) => c.cmd === "secret_set")?.args).toEqual({ name: "anthropic-api-key", value: "sk-ant-secret" });
    expect(input.value).toBe("");
    expect(toastTexts()).toEqual(["Saved"]);
    expect(root.textContent).toContain("Saved in your system keychain");
  });
});

describe("model chooser", () => {
  const names = (n: number) => Array.from({ length: n }, (_, i) => `m${i + 1}`);
  const idle = { loading: false, error: null, reload: async () => {} };

  it.each([
    ["ollama", names(12), "pills"],
    ["ollama", names(13), "select"],
    ["openrouter", names(2), "select"],
    ["ollama", [], "none"],
  ] as const)("%s with %j models shows %s", async (id, list, want) => {
    installFakeBridge({ config_set: (a: Record<string, unknown>) => a.config });
    appStore.set({ config: { providers: { [id]: { model: list[0] ?? "", endpoint: null, baseUrl: null } } } });
    await mount(h(ModelChooser, { provider: findProvider(id)!, models: { ...idle, list: [...list] } }));
    const shown = root.querySelector(".vs-pills") ? "pills" : root.querySelector("select") ? "select" : "none";
    expect(shown).toBe(want);
    if (want === "pills") expect(root.querySelectorAll("[role=radio]")).toHaveLength(12);
    if (want === "none") expect(root.textContent).toContain("Ollama has no models yet.");
  });

  it("without a list: the error and a free-text field over the current model", async () => {
    installFakeBridge({});
    appStore.set({ config: { providers: {} } });
    const models = { ...idle, list: null, error: "Network error. Check your connection." };
    await mount(h(ModelChooser, { provider: findProvider("openrouter")!, models }));
    expect(root.querySelector(".vs-danger-text")?.textContent).toBe("Network error. Check your connection.");
    expect(root.querySelector<HTMLInputElement>("input[aria-label=Model]")?.value).toBe("anthropic/claude-sonnet-5.5");
  });
});

describe("tools without a tools status", () => {
  it("no status badges, computer control waits, a test shows the refusal as received", async () => {
    installFakeBridge({ tool_test: () => Promise.reject("Command tool_test not found") });
    appStore.set({ config: { tools: { disabled: ["shell"], enabled: [] } } });
    await mount(h(ToolsSection, null));
    const badges = [...root.querySelectorAll(".vs-group-title .vs-badge")].map((b) => b.textContent);
    expect(badges).toEqual(["Off"]); // only what the settings record itself says
    const computer = root.querySelector<HTMLInputElement>('[role=switch][aria-label="Computer control"]')!;
    expect([computer.disabled, computer.checked]).toEqual([true, false]);
    expect(root.querySelector('[data-group=computer] .vs-spinner')).not.toBeNull();

    const test = [...root.querySelectorAll("button")].find((b) => b.textContent === "Test search")!;
    test.click();
    await until(() =>
      expect(root.querySelector("[data-result=search].vs-result-failed")?.textContent).toBe("Command tool_test not found"),
    );
  });
});
