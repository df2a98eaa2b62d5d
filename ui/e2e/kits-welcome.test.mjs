// The Welcome screen of a first start, on the fake bridge: the four kits it offers, signing in
// first, the first agent made for the chosen kit, and the kit's editor opened on Kits.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { bootAnswers, fakeBridge, openBrowser, servePage } from "./harness.mjs";

const KITS = ["morning-briefing", "inbox-triage", "downloads-tidy", "weekly-report", "meeting-followup", "price-watch", "forms-digest"].map(
  (id) => ({
    id, name: id, description: "", category: id === "downloads-tidy" ? "files" : "reports", kind: id === "price-watch" ? "daily" : "weekly",
    timeHhmm: "09:00", weekdays: id === "price-watch" ? 0 : 62, inputs: id === "downloads-tidy" ? ["folder"] : [], requires: [], instructions: "",
  }),
);
const USER = { id: "u1", email: "me@example.com", name: "Me" };
const AGENT = { id: "a9", name: "My agent", color: "indigo", priority: ["quorvane"] };

let server;
let browser;

before(async () => {
  server = await servePage();
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(answers) {
  const page = await browser.context.newPage();
  await page.addInitScript(fakeBridge({ ...bootAnswers, agents_list: [], kits_catalog: KITS, schedules_list: [], weekly_report_get: true,
    weekly_report_strings: null, config_set: { defaultEngine: "claude-code" }, ...answers }));
  await page.goto(server.url);
  return page;
}

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c), cmd);

it("with no agent the chat view offers four kits and setting up by hand", async () => {
  const page = await open({});
  const welcome = page.locator("[data-screen=chat] [data-welcome]");
  await welcome.getByRole("heading", { name: "What should your assistant take care of?" }).waitFor({ timeout: 30_000 });
  const offered = await welcome.locator("[data-kit-id]").evaluateAll((els) => els.map((e) => e.dataset.kitId));
  assert.deepEqual(offered, ["morning-briefing", "downloads-tidy", "weekly-report", "price-watch"]);
  assert.deepEqual(await welcome.locator(".wel-kit-name").allTextContents(), [
    "Morning briefing", "Tidy a folder", "Weekly report draft", "Watch prices and competitors",
  ]);
  await welcome.getByText("It asks before anything you cannot undo").waitFor();

  // Signed out: choosing a kit opens the sign-in dialog and waits.
  await welcome.locator("[data-kit-id=downloads-tidy]").click();
  await page.locator(".vt-dialog").waitFor();
  await page.keyboard.press("Escape");
  await welcome.locator("[data-kit-id=downloads-tidy]").getByText("Sign in to continue").waitFor();
  assert.equal((await calls(page, "agent_save")).length, 0);

  await welcome.getByRole("button", { name: "Set it up myself" }).click();
  await page.locator("[data-screen=chat] [data-screen=agent]").waitFor();
  await page.close();
});

it("signed in, a chosen kit makes the first agent and opens its editor on Kits", async () => {
  const page = await open({ auth_restore: USER, agent_save: AGENT, account_summary: {}, connector_status: { connected: false } });
  const welcome = page.locator("[data-welcome]");
  await welcome.locator("[data-kit-id=downloads-tidy]").waitFor({ timeout: 30_000 });
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "auth_restore") && window.__calls.some((c) => c.cmd === "engines_status"));
  await page.evaluate((agent) => window.__answer("agents_list", [agent]), AGENT);
  await welcome.locator("[data-kit-id=downloads-tidy]").click();

  const editor = page.locator("[data-screen=kits] [data-kit-editor=downloads-tidy]");
  await editor.waitFor();
  const [save] = await calls(page, "agent_save");
  assert.equal(save.args.id, null);
  assert.deepEqual(
    [save.args.input.name, save.args.input.description, save.args.input.color, save.args.input.priority[0], save.args.input.permissionMode],
    ["My agent", "Runs your work kits and answers you on your messengers.", "indigo", "quorvane", "acceptEdits"],
  );
  assert.equal(await editor.getByLabel("Agent").inputValue(), "a9");
  // Leaving and coming back does not open it again.
  await page.click(".vt-rail-item[data-view=schedules]");
  await page.click(".vt-rail-item[data-view=kits]");
  await page.locator("[data-screen=kits] [data-kit-id=downloads-tidy]").waitFor();
  assert.equal(await page.locator("[data-kit-editor]").count(), 0);
  await page.close();
});
