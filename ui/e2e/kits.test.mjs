// The Kits screen and Progress in Chromium against the real `vantrel --headless` (in Berlin
// time), its agent on the local "ollama" provider played by the stub model server, so a kit's
// "Run now" is a real unattended turn that Progress then draws.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { answerConfirm, openBrowser, startHeadless, startModelStub, stopProcess, until } from "./harness.mjs";

const ENGLISH_REPORT = {
  title: "What your assistant did this week ({{from}} to {{to}})",
  done: "Finished {{n}} tasks",
  failed: "{{n}} failed",
  runs: "Scheduled work: {{list}}",
  bots: "Requests from your messengers: {{n}}",
  remote: "Commands from quorvane.kr: {{n}}",
  services: "Used: {{list}}",
  footer: "Open Vantrel to see each task.",
};

let stub;
let run;
let home;
let browser;
let page;

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const kits = () => page.locator("[data-screen=kits]");
const card = (id) => kits().locator(`[data-kit-id="${id}"]`);
const toast = (text) => page.locator(".vt-toast", { hasText: text });

async function sql(query) {
  const { dataDir } = await invoke("app_info");
  const out = execFileSync("sqlite3", ["-json", "-readonly", join(dataDir, "agent.db"), query]).toString();
  return out.trim() ? JSON.parse(out) : [];
}

async function openKits() {
  await page.click(".vt-rail-item[data-view=chat]");
  await page.click(".vt-rail-item[data-view=kits]");
  await kits().getByRole("heading", { name: "Work kits" }).waitFor();
}

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  home = mkdtempSync(join(tmpdir(), "vantrel-kits-"));
  stub = await startModelStub({
    openai: {
      id: "chatcmpl-k", object: "chat.completion", created: 1, model: "llama3",
      choices: [{ index: 0, finish_reason: "stop", message: { role: "assistant", content: "Your briefing is ready." } }],
      usage: { prompt_tokens: 5, completion_tokens: 4, total_tokens: 9 },
    },
  });
  run = await startHeadless(home, { TZ: "Europe/Berlin" });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  const config = await invoke("config_get");
  await invoke("config_set", {
    config: { ...config, autoReflect: false, providers: { ollama: { model: "llama3", endpoint: null, baseUrl: `${stub.base}/v1` } } },
  });
  await invoke("agent_save", { id: null, input: { name: "Assistant", color: "teal", priority: ["ollama"] } });
  await page.reload();
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  await stub?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("the Kits screen lists seven kits, the weekly switch, and stores the report's English texts", async () => {
  await openKits();
  // The catalogue arrives after the heading: wait for its cards, not for the first paint.
  await page.waitForFunction(() => document.querySelectorAll("[data-screen=kits] [data-kit-id] .kit-name").length === 7);
  const names = await kits().locator("[data-kit-id] .kit-name").allTextContents();
  assert.deepEqual(names, [
    "Morning briefing", "Inbox triage", "Tidy a folder", "Weekly report draft", "Meeting follow-ups",
    "Watch prices and competitors", "New form responses",
  ]);
  assert.equal(await card("morning-briefing").locator(".sch-badge").first().textContent(), "Mon, Tue, Wed, Thu, Fri at 08:00");
  await card("morning-briefing").getByText("Uses Quorvane services").waitFor();
  assert.equal(await card("price-watch").getByText("Uses Quorvane services").count(), 0);

  const weekly = kits().getByRole("switch", { name: 'Weekly "what your assistant did" report' });
  await weekly.waitFor();
  assert.equal(await weekly.getAttribute("aria-checked"), "true");
  // The texts are stored as the screen opens.
  const limit = Date.now() + 20_000;
  let stored = [];
  while (Date.now() < limit) {
    stored = await sql("SELECT value FROM settings WHERE key = 'weekly-report-strings'");
    if (stored.length) break;
    await page.waitForTimeout(100);
  }
  assert.deepEqual(JSON.parse(stored[0].value), ENGLISH_REPORT);

  await weekly.click();
  assert.equal(await weekly.getAttribute("aria-checked"), "false");
  await until(async () => (await invoke("weekly_report_get")) === false);
  await weekly.click();
  await until(async () => (await invoke("weekly_report_get")) === true);
});

it("Meeting follow-ups is switched on with a folder and its own days and time", async () => {
  const folder = join(home, "Notes");
  mkdirSync(folder, { recursive: true });
  await openKits();
  const kit = card("meeting-followup");
  await kit.getByRole("button", { name: "Switch on" }).click();
  const editor = kit.locator("[data-kit-editor=meeting-followup]");
  await editor.waitFor();
  const on = editor.getByRole("button", { name: "Switch on" });
  assert.equal(await on.isDisabled(), true);
  await editor.getByRole("button", { name: "Browse" }).waitFor();
  assert.equal(await editor.getByLabel("Folder").getAttribute("placeholder"), "e.g. /home/me/Downloads");
  await editor.getByLabel("Folder").fill("   ");
  assert.equal(await on.isDisabled(), true);
  await editor.getByLabel("Folder").fill(folder);
  assert.equal(await on.isDisabled(), false);
  const pressed = () => editor.locator("button[aria-pressed=true]").allTextContents();
  assert.deepEqual(await pressed(), ["Mon", "Tue", "Wed", "Thu", "Fri"]);
  await editor.getByLabel("Time").fill("09:30");
  await on.click();
  await toast('"Meeting follow-ups" is on.').waitFor();
  assert.equal(await kit.locator("[data-kit-editor]").count(), 0);

  const row = kit.locator("[data-schedule-id]");
  await row.getByText("Mon, Tue, Wed, Thu, Fri at 09:30").waitFor();
  await row.getByText(/^Next: /).waitFor();
  const [stored] = (await invoke("schedules_list")).filter((s) => s.kitId === "meeting-followup");
  assert.equal(await row.getAttribute("data-schedule-id"), stored.id);
  assert.deepEqual([stored.workdir, stored.kitInputs, stored.weekdays, stored.timeHhmm], [folder, { folder }, 62, "09:30"]);
  assert.equal(await kit.getByRole("button", { name: "Switch on" }).count(), 0);

  // Off through the schedule, on again through the kit.
  const sw = row.getByRole("switch", { name: "On" });
  await sw.click();
  await until(async () => (await invoke("schedules_list")).every((s) => !s.enabled));
  await row.locator(".sch-switch:not(.sch-switch-on)").waitFor();
  await sw.click();
  await row.locator(".sch-switch-on").waitFor();
  const [again] = await invoke("schedules_list");
  assert.deepEqual([again.id, again.enabled, again.timeHhmm, again.workdir], [stored.id, true, "09:30", folder]);

  // Settings reopens the editor on the schedule; removing brings "Switch on" back.
  await row.getByRole("button", { name: "Settings" }).click();
  await kit.locator("[data-kit-editor]").getByRole("button", { name: "Save" }).waitFor();
  await kit.locator("[data-kit-editor]").getByRole("button", { name: "Cancel" }).click();
  await row.getByRole("button", { name: "Delete" }).click();
  assert.equal(await answerConfirm(page), 'Remove the kit "Meeting follow-ups"?');
  await kit.getByRole("button", { name: "Switch on" }).waitFor();
});

it("a kit's run shows on Progress, which keeps its time range", async () => {
  const s = await invoke("kit_activate", { input: { kitId: "morning-briefing", deliver: null, inputs: { topics: "EV batteries" } } });
  await invoke("schedule_run_now", { id: s.id });
  const [task] = await until(async () => {
    const { tasks } = await invoke("monitor_timeline", { windowMin: 30 });
    return tasks.some((x) => x.status === "done") && tasks;
  }, 60_000);
  assert.equal(task.title, "morning-briefing");
  assert.equal(task.origin, "cron");

  await page.click(".vt-rail-item[data-view=monitor]");
  const progress = page.locator("[data-screen=monitor]");
  await progress.getByRole("heading", { name: "Progress" }).waitFor();
  const ranges = progress.getByRole("radiogroup", { name: "Time range" }).getByRole("radio");
  assert.deepEqual(await ranges.allTextContents(), ["30m", "2h", "12h", "24h", "7d"]);
  assert.equal(await progress.getByRole("radio", { name: "30m" }).getAttribute("aria-checked"), "true");
  await progress.locator("[data-agent-band]", { hasText: "Assistant" }).waitFor();
  const bar = progress.getByRole("button", { name: "morning-briefing · Done" });
  await bar.waitFor();
  await progress.getByText("All agents are idle right now.").waitFor();

  await bar.click();
  const detail = progress.locator(`[data-task-detail="${task.id}"]`);
  await detail.waitFor();
  await detail.getByText("Schedule", { exact: false }).first().waitFor();
  await detail.getByRole("button", { name: "Open conversation" }).waitFor();

  await progress.getByRole("radio", { name: "7d" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("agent.monitor.window")), "10080");
  await page.reload();
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  await page.click(".vt-rail-item[data-view=monitor]");
  await page.locator("[data-screen=monitor]").getByRole("radio", { name: "7d", checked: true }).waitFor();
  await page.locator("[data-screen=monitor]").getByRole("button", { name: "morning-briefing · Done" }).waitFor();
});
