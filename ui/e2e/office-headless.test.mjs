// The Office view as `vantrel --headless` serves it, against the real back end with no
// agents: its texts, its canvas and the empty state; the overlay page loads no 3D engine.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, startHeadless, stopProcess } from "./harness.mjs";

const bin = process.env.VANTREL_BIN;
let app;
let home;
let browser;

before(async () => {
  assert.ok(bin && existsSync(bin), `VANTREL_BIN must name the built vantrel binary (got ${bin})`);
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  app = await startHeadless(home);
  browser = await openBrowser({ webgl: true });
});

after(async () => {
  await browser?.close();
  if (app) await stopProcess(app.proc);
  if (home) rmSync(home, { recursive: true, force: true });
});

// The 3D engine's chunk is the one script that carries three.js's revision marker.
const sceneScripts = (responses) => Promise.all(responses.map(async (r) => ((await r.text()).includes("__THREE__") ? r.url() : null))).then((l) => l.filter(Boolean));

it("shows the office with its empty state; the action opens the agent editor", async () => {
  const page = await browser.context.newPage();
  const errors = [];
  const scripts = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("response", (r) => r.url().endsWith(".js") && scripts.push(r));
  await page.goto(app.url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
  await page.click(".vt-rail-item[data-view=monitor]");
  const screen = page.locator('[data-screen="monitor"]');
  await screen.getByRole("heading", { name: "Office", exact: true }).waitFor();
  await screen.getByText("Your agents at work. They sit at their desks while answering").waitFor();
  for (const name of ["Decorate the office", "Zoom in", "Zoom out", "Reset view"]) await screen.getByRole("button", { name }).waitFor();
  await screen.locator("canvas.ov-canvas").waitFor();
  await screen.getByText("No agents yet").waitFor();
  // the view has mounted its renderer from the 3D chunk
  await page.waitForFunction(() => !!window.__officeView);
  assert.equal((await sceneScripts(scripts)).length, 1, scripts.map((r) => r.url()).join(" "));
  await screen.getByRole("button", { name: "Create an agent" }).click();
  await page.locator('[data-screen="agent"]').waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

it("the overlay page requests no 3D chunk", async () => {
  const page = await browser.context.newPage();
  const scripts = [];
  page.on("response", (r) => r.url().endsWith(".js") && scripts.push(r));
  await page.goto(new URL("/?view=computer-overlay", app.url).href);
  await page.locator(".vt-overlay").waitFor({ timeout: 20_000 });
  await page.waitForLoadState("networkidle");
  assert.ok(scripts.length >= 1);
  assert.deepEqual(await sceneScripts(scripts), []);
  await page.close();
});
