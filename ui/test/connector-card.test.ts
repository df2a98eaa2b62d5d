import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../src/i18n";
import { ConnectorCard } from "../src/screens/settings/ConnectorCard";
import { appStore, resetAppForTests } from "../src/state/app";
import { installFakeBridge } from "./fake-bridge";

let root: HTMLElement;
const until = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 5 });
const button = (text: string) =>
  [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text);

beforeEach(() => {
  resetAppForTests();
  root = document.createElement("div");
  document.body.appendChild(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe("connector card", () => {
  it("connect waits for the browser with Cancel, then shows the tool count; disconnect goes back", async () => {
    let linked = false;
    let finish: (v: unknown) => void = () => {};
    const fake = installFakeBridge({
      connector_connect: () => new Promise((r) => (finish = r)),
      connector_cancel: null,
      connector_disconnect: () => {
        linked = false;
        return null;
      },
      connector_status: () => ({ connected: linked, toolCount: linked ? 3 : 0 }),
      account_summary: {},
    });
    appStore.set({
      user: { id: "u1", email: "ada@example.com" },
      connector: { connected: false, toolCount: 0 },
      config: { connectorEnabled: true },
    } as never);
    render(h(LocaleProvider, null, h(ConnectorCard, null)), root);
    await until(() => expect(button("Connect")).toBeTruthy());

    button("Connect")!.click();
    await until(() => expect(root.textContent).toContain("Waiting for the browser…"));
    button("Cancel")!.click();
    await until(() => expect(fake.cmds()).toContain("connector_cancel"));
    const page = fake.calls.find((c) => c.cmd === "connector_connect")!.args.page as Record<string, string>;
    expect(Object.keys(page)).toEqual(["successTitle", "successBody", "errorTitle", "errorBody"]);

    linked = true;
    finish({ connected: true, toolCount: 3 });
    await until(() => expect(root.textContent).toContain("Connected · 3 tools"));
    button("Disconnect")!.click();
    await until(() => expect(button("Connect")).toBeTruthy());
    expect(root.textContent).not.toContain("Connected ·");
  });

  it("the switch saves whether conversations use the services", async () => {
    const fake = installFakeBridge({ config_set: (a: Record<string, unknown>) => a.config });
    appStore.set({
      user: { id: "u1", email: "ada@example.com" },
      connector: { connected: true, toolCount: 2 },
      config: { connectorEnabled: true, theme: "dark" },
    } as never);
    render(h(LocaleProvider, null, h(ConnectorCard, null)), root);
    const sw = await vi.waitFor(() => {
      const el = root.querySelector<HTMLInputElement>("input[role=switch]");
      if (!el) throw new Error("no switch");
      return el;
    });
    expect(sw.checked).toBe(true);
    sw.click();
    await until(() => expect(appStore.get().config?.connectorEnabled).toBe(false));
    expect(fake.calls.find((c) => c.cmd === "config_set")?.args).toEqual({
      config: { connectorEnabled: false, theme: "dark" },
    });
  });
});
