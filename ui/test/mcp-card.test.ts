import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../src/i18n";
import { toastStore } from "../src/lib/toast";
import { McpServersCard } from "../src/screens/settings/McpServersCard";
import { appStore, resetAppForTests } from "../src/state/app";
import { flush, installFakeBridge } from "./fake-bridge";

let root: HTMLElement;
const shownToasts = () => toastStore.get().toasts.map((t) => ({ kind: t.kind, text: t.text, description: t.description }));
const until = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 5 });

const server = (name: string, kind = "stdio") => ({
  name,
  kind,
  url: kind === "http" ? "https://x.test/mcp" : null,
  command: kind === "stdio" ? "npx" : null,
  args: [],
  enabled: true,
});

async function mount(servers: unknown[]) {
  appStore.set({ config: { mcpServers: servers } });
  render(h(LocaleProvider, null, h(McpServersCard, null)), root);
  await until(() => expect(root.querySelector("[data-section=mcp]")).not.toBeNull());
  await flush();
}

const button = (name: string, within: ParentNode = root) =>
  [...within.querySelectorAll("button")].find((b) => b.textContent === name)!;
const field = (label: string) => root.querySelector<HTMLInputElement | HTMLSelectElement>(`[aria-label="${label}"]`)!;
function type(el: HTMLInputElement | HTMLSelectElement, value: string, event = "input") {
  el.value = value;
  el.dispatchEvent(new Event(event, { bubbles: true }));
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

describe("MCP servers card", () => {
  it("Save waits for a name and a trimmed address or command; a save says Saved", async () => {
    const fake = installFakeBridge({
      mcp_split_args: () => ["-y", "pkg"],
      mcp_server_save: (a: Record<string, unknown>) => ({ mcpServers: [a.server] }),
    });
    await mount([]);
    button("Add server").click();
    await until(() => expect(field("Name")).not.toBeNull());
    const save = () => button("Save");
    const steps: [string, () => void, boolean][] = [
      ["empty form", () => {}, true],
      ["name only", () => type(field("Name"), "web"), true],
      ["blank URL", () => type(field("Server URL"), "   "), true],
      ["URL", () => type(field("Server URL"), " https://x.test/mcp "), false],
      ["stdio without a command", () => type(field("Type"), "stdio", "change"), true],
      ["blank command", () => type(field("Command"), "  "), true],
      ["command", () => type(field("Command"), "npx"), false],
      ["name emptied", () => type(field("Name"), ""), true],
    ];
    for (const [step, act, disabled] of steps) {
      act();
      await until(() => expect([step, save().disabled]).toEqual([step, disabled]));
    }
    type(field("Name"), "fs");
    await until(() => expect(save().disabled).toBe(false));
    save().click();
    await until(() => expect(shownToasts()).toEqual([{ kind: "success", text: "Saved", description: undefined }]));
    expect(fake.cmds().filter((c) => c === "mcp_server_save")).toHaveLength(1);
    expect(root.querySelector("form")).toBeNull();
    expect(root.querySelector("[data-server=fs]")).not.toBeNull();
  });

  it("a test toast lists the first 12 tools; a failed one names the server and the reason", async () => {
    const tools = Array.from({ length: 30 }, (_, i) => `tool${i + 1}`);
    installFakeBridge({
      mcp_server_test: (a: Record<string, unknown>) =>
        a.name === "many"
          ? tools
          : Promise.reject({
              code: "MCP_SERVER_FAILED",
              message: "Could not start npx: No such file or directory",
              status: 502,
              details: null,
            }),
    });
    await mount([server("many", "http"), server("broken")]);
    button("Test", root.querySelector("[data-server=many]")!).click();
    await until(() =>
      expect(shownToasts()).toEqual([
        { kind: "success", text: "Connected · 30 tools", description: tools.slice(0, 12).join(", ") },
      ]),
    );
    button("Test", root.querySelector("[data-server=broken]")!).click();
    await until(() => expect(shownToasts()).toHaveLength(2));
    expect(shownToasts()[1]).toEqual({
      kind: "error",
      text: "An MCP server could not be reached.",
      description: "broken: Could not start npx: No such file or directory",
    });
    await until(() => expect(button("Test", root.querySelector("[data-server=broken]")!).disabled).toBe(false));
  });
});
