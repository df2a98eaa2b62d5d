import { h, render } from "preact";
import { describe, expect, it } from "vitest";
import { LocaleProvider } from "../src/i18n";
import { ToolGroupCard } from "../src/screens/chat/ToolCards";
import type { ToolItem } from "../src/screens/chat/tools";
import { installFakeBridge } from "./fake-bridge";

const tool = (id: string, over: Partial<ToolItem> = {}): ToolItem => ({
  kind: "tool",
  id,
  name: "mcp__agent__generate_image",
  summary: "a cat",
  output: null,
  isError: false,
  running: false,
  ...over,
});

async function mount(tools: ToolItem[]) {
  const host = document.createElement("div");
  document.body.append(host);
  const draw = (list: ToolItem[]) => render(h(LocaleProvider, null, h(ToolGroupCard, { tools: list })), host);
  draw(tools);
  await expect.poll(() => host.querySelector(".ch-tools")).not.toBeNull();
  return { host, draw, head: () => host.querySelector<HTMLButtonElement>(".ch-tools-head")! };
}

describe("tool group card", () => {
  it("stays open while a call runs, then closes unless the user opened it", async () => {
    const live = tool("t1", { running: true, startedAt: 1000 });
    const { host, draw, head } = await mount([live]);
    expect(head().getAttribute("aria-expanded")).toBe("true");
    head().click();
    await Promise.resolve();
    expect(host.querySelector(".ch-tool-list")).not.toBeNull();

    // The user's click while it ran flipped the flag: once the call ends the card is open.
    draw([{ ...live, running: false, output: "done", endedAt: 3400 }]);
    await expect.poll(() => head().textContent).toContain("1 steps · 2s");
    expect(head().getAttribute("aria-expanded")).toBe("true");
    head().click();
    await expect.poll(() => host.querySelector(".ch-tool-list")).toBeNull();
  });

  it("shows the media a call reports through media_read, and none of a failed call", async () => {
    const fake = installFakeBridge({
      media_read: ({ path }: Record<string, unknown>) =>
        path === "/w/media/a.png" ? "data:image/png;base64,iVBORw==" : Promise.reject({ code: "MEDIA_UNAVAILABLE", message: "gone" }),
    });
    const output = "Saved.\nMEDIA: /w/media/a.png\nMEDIA: /w/media/gone.png";
    const { host, head } = await mount([tool("t1", { output, endedAt: 1 }), tool("t2", { output, isError: true, endedAt: 2 })]);
    head().click();
    await expect.poll(() => host.querySelectorAll(".ch-media img").length).toBe(1);
    const rows = host.querySelectorAll(".ch-tool-row");
    expect(rows[0]!.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,iVBORw==");
    await expect.poll(() => rows[0]!.querySelector('[data-media-path="/w/media/gone.png"]')?.textContent).toContain(
      "This file can no longer be shown.",
    );
    expect(rows[1]!.querySelectorAll("[data-media-path]").length).toBe(0);
    expect(fake.calls.filter((c) => c.cmd === "media_read").map((c) => c.args.path)).toEqual(["/w/media/a.png", "/w/media/gone.png"]);
    // the application's own tool keeps its bare name
    expect(rows[0]!.querySelector(".ch-tool-name")!.textContent).toBe("generate_image");
  });
});
