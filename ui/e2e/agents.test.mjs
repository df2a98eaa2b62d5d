// Agents against the real back end on a fresh HOME: the first agent, its editor, the strip.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser, startHeadless, stopProcess, uniqueColours } from "./harness.mjs";

let home;
let run;
let browser;
let page;

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built vantrel binary");
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  // Only the system's own programs: no coding CLI of this machine makes an engine ready.
  run = await startHeadless(home, { PATH: "/usr/bin:/bin" });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  if (home) rmSync(home, { recursive: true, force: true });
});

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const heading = (name) => page.getByRole("heading", { name }).waitFor();
const tiles = () => page.locator(".vt-strip-tile[data-agent] .vt-strip-name").allTextContents();

describe("agents on a fresh install", () => {
  it("the first agent is made in the chat view and gets its tile and folders", async () => {
    // The Welcome screen comes first; setting up by hand opens the agent editor.
    await page.getByRole("button", { name: "Set it up myself" }).click({ timeout: 30_000 });
    await page.locator("[data-screen=chat] [data-screen=agent]").waitFor({ timeout: 30_000 });
    await heading("Create your first agent");
    assert.equal(await page.getByLabel("Name").inputValue(), "My agent");
    assert.deepEqual(await page.locator(".vt-character-name").allTextContents(), [
      "Robot", "Turtle", "Fox", "Octopus", "Sprout", "Bunny", "Whale", "Cloud",
    ]);
    const pills = await page.locator(".vt-pill").evaluateAll((els) => els.map((e) => e.dataset.engine));
    assert.deepEqual(pills, ["quorvane", "anthropic", "openrouter", "ollama"]);
    await page.getByRole("button", { name: "11 more" }).waitFor();
    await page.getByText("Add at least one engine").waitFor();
    const create = page.getByRole("button", { name: "Create agent" });
    assert.equal(await create.isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: /Back|Cancel/ }).count(), 0);

    // the 144 px character is drawn in several tones, not as a flat disc
    const preview = page.locator(".vt-agent-preview .vt-avatar");
    await preview.locator("svg, canvas").first().waitFor();
    const shot = join(home, "preview.png");
    writeFileSync(shot, await preview.screenshot());
    assert.ok(uniqueColours(shot) >= 4, `colours of the preview: ${uniqueColours(shot)}`);
    assert.equal(await preview.getAttribute("data-avatar"), "indigo");

    await page.locator(".vt-pill[data-engine=quorvane]").click();
    await create.click();
    await page.locator(".vt-strip-tile[data-agent]").waitFor();
    assert.deepEqual(await tiles(), ["My agent"]);
    assert.equal(await page.locator("[data-screen=agent]").count(), 0);

    const agents = await invoke("agents_list");
    assert.equal(agents.length, 1);
    const [a] = agents;
    assert.deepEqual([a.name, a.priority, a.color, a.permissionMode, a.workdir], ["My agent", ["quorvane"], "indigo", "acceptEdits", null]);
    const { workspace } = await invoke("app_info");
    for (const kind of ["knowledge", "files"]) assert.ok(existsSync(join(workspace, "agents", a.id, kind)), kind);
  });

  it("an existing agent counts its unsaved changes and cannot be deleted while it is the only one", async () => {
    await page.dblclick(".vt-strip-tile[data-agent]");
    await heading("No unsaved changes");
    assert.equal(await page.getByRole("button", { name: "Delete agent" }).count(), 0);
    // the editor's own Save (an engine's open entry has one for its key)
    const save = page.locator(".vt-agent-head").getByRole("button", { name: "Save" });
    assert.equal(await save.isDisabled(), true);
    await page.locator(".vt-pill[data-engine=anthropic]").click();
    await heading("1 unsaved changes");
    await save.click();
    await page.locator(".vt-toast-text", { hasText: "Saved My agent" }).waitFor();
    await heading("No unsaved changes");
    assert.deepEqual((await invoke("agents_list"))[0].priority, ["quorvane", "anthropic"]);

    const first = page.locator(".vt-engine[data-engine=quorvane]");
    await first.hover();
    await first.getByRole("button", { name: "Move down" }).click();
    await heading("1 unsaved changes");
    await first.hover();
    await first.getByRole("button", { name: "Move up" }).click();
    await heading("No unsaved changes");
  });

  it("the strip adds an agent and reorders by drag and drop", async () => {
    await page.click(".vt-strip-add");
    await heading("New agent");
    await page.getByLabel("Name").fill("Second");
    await page.locator(".vt-pill[data-engine=quorvane]").click();
    await page.getByRole("button", { name: "Create agent" }).click();
    await page.locator(".vt-strip-tile[data-agent]").nth(1).waitFor();
    assert.deepEqual(await tiles(), ["My agent", "Second"]);

    await page.dragAndDrop(".vt-strip-tile[data-agent]:nth-child(2)", ".vt-strip-tile[data-agent]:nth-child(1)");
    await page.waitForFunction(() => document.querySelector(".vt-strip-tile[data-agent] .vt-strip-name")?.textContent === "Second");
    assert.deepEqual((await invoke("agents_list")).map((a) => a.name), ["Second", "My agent"]);

    await page.dblclick(".vt-strip-tile[data-agent]:nth-child(2)");
    await page.getByRole("button", { name: "Delete agent" }).waitFor();
  });
});
