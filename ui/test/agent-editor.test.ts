import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmHost } from "../src/frame/ConfirmDialog";
import { LocaleProvider } from "../src/i18n";
import { AgentScreen } from "../src/screens/agent";
import { appStore, resetAppForTests } from "../src/state/app";
import { hasUnsaved, resetUnsavedForTests } from "../src/state/unsaved";
import { flush, installFakeBridge } from "./fake-bridge";

const ada = {
  id: "a1",
  name: "Ada",
  description: "",
  instructions: "",
  color: "teal",
  priority: ["claude-code"],
  permissionMode: "acceptEdits",
  workdir: null,
  updatedAt: 1,
};

let root: HTMLElement;
const until = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 5 });
const $ = <T extends Element>(selector: string) => root.querySelector<T>(selector);
const question = () => document.querySelector("[role=alertdialog] p")?.textContent ?? null;

function type(selector: string, text: string) {
  const field = $<HTMLInputElement | HTMLTextAreaElement>(selector)!;
  field.value = text;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

async function answer(confirm: boolean) {
  const buttons = document.querySelectorAll<HTMLButtonElement>("[role=alertdialog] button");
  buttons[confirm ? 1 : 0]!.click();
  await until(() => expect(question()).toBeNull());
  await flush();
}

async function edit(target: string) {
  appStore.set({ agents: [ada], editing: target, view: "agent" });
  render(h(LocaleProvider, null, [h(AgentScreen, {}), h(ConfirmHost, {})]), root);
  await until(() => expect($(".vt-agent-back")).not.toBeNull());
}

beforeEach(() => {
  resetAppForTests();
  resetUnsavedForTests();
  installFakeBridge({ agent_docs: { knowledge: [], files: [] } });
  root = document.createElement("div");
  document.body.appendChild(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe("leaving the agent editor", () => {
  it("a half-written new agent asks before Back drops it; kept on Cancel, gone on Discard", async () => {
    await edit("new");
    type(".vt-agent-name", "Writer");
    type(".vt-agent-desc", "Drafts the weekly letter");
    type("#vt-agent-instructions", "Keep it short.");
    await flush();

    $<HTMLButtonElement>(".vt-agent-back")!.click();
    await until(() => expect(question()).toBe("Discard unsaved changes?"));
    await answer(false);
    expect(appStore.get().view).toBe("agent");
    expect($<HTMLInputElement>(".vt-agent-name")!.value).toBe("Writer");
    expect(hasUnsaved()).toBe(true);

    $<HTMLButtonElement>(".vt-agent-back")!.click();
    await until(() => expect(question()).not.toBeNull());
    await answer(true);
    expect(appStore.get()).toMatchObject({ view: "chat", agentId: "a1" });
    expect(hasUnsaved()).toBe(false);
    // Add opens an empty form again.
    render(null, root);
    await edit("new");
    expect($<HTMLInputElement>(".vt-agent-name")!.value).toBe("");
    expect($<HTMLTextAreaElement>("#vt-agent-instructions")!.value).toBe("");
  });

  // What is left without a question: a form as it opened (a new agent's request order fills
  // itself), or one whose changes were given back.
  it.each([
    ["a new agent as it opened", "new", () => {}],
    ["an agent whose change was typed back", "a1", () => {
      type(".vt-agent-desc", "x");
      type(".vt-agent-desc", "");
    }],
  ])("%s leaves at once", async (_what, target, change) => {
    await edit(target);
    change();
    await flush();
    $<HTMLButtonElement>(".vt-agent-back")!.click();
    await until(() => expect(appStore.get().view).toBe("chat"));
    expect(question()).toBeNull();
  });

  it.each([
    ["Back of an edited agent", "a1", ".vt-agent-back"],
    ["Cancel of a new agent", "new", ".vt-agent-head .vt-btn"],
  ])("%s asks as well", async (_what, target, button) => {
    await edit(target);
    type(".vt-agent-name", "Renamed");
    await flush();
    $<HTMLButtonElement>(button)!.click();
    await until(() => expect(question()).toBe("Discard unsaved changes?"));
    await answer(true);
    expect(appStore.get().view).toBe("chat");
  });
});
