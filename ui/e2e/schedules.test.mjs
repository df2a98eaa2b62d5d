// The Schedules screen in Chromium against the real `vantrel --headless` (in Berlin time),
// its agent on the local "ollama" provider played by the stub model server
// (STUB_MODEL_SERVER), so "Run now" runs a real unattended turn.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { answerConfirm, openBrowser, outDir, startHeadless, stopProcess, until } from "./harness.mjs";

const ANSWER = "All quiet today.";

let stub;
let run;
let home;
let browser;
let page;

function startStub(dir) {
  const bin = process.env.STUB_MODEL_SERVER;
  assert.ok(bin && existsSync(bin), `STUB_MODEL_SERVER must name stub_model_server (got ${bin})`);
  const scenario = join(dir, "scenario.json");
  const completion = {
    id: "chatcmpl-s", object: "chat.completion", created: 1, model: "llama3",
    choices: [{ index: 0, finish_reason: "stop", message: { role: "assistant", content: ANSWER } }],
    usage: { prompt_tokens: 5, completion_tokens: 4, total_tokens: 9 },
  };
  writeFileSync(scenario, JSON.stringify({ openai: completion }));
  const proc = spawn(bin, [scenario], { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/PORT (\d+)/);
      if (m) resolve({ proc, base: `http://127.0.0.1:${m[1]}` });
    });
    proc.on("exit", (code) => reject(new Error(`stub_model_server exited with ${code}`)));
  });
}

// Rows of the program's database, read beside it (WAL lets a reader in at any time).
async function sql(query) {
  const { dataDir } = await invoke("app_info");
  const out = execFileSync("sqlite3", ["-json", "-readonly", join(dataDir, "agent.db"), query]).toString();
  return out.trim() ? JSON.parse(out) : [];
}

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const screen = () => page.locator("[data-screen=schedules]");
const rows = () => screen().locator("[data-schedule-id]");
const toast = (text) => page.locator(".vt-toast", { hasText: text });

async function openSchedules() {
  await page.click(".vt-rail-item[data-view=chat]");
  await page.click(".vt-rail-item[data-view=schedules]");
  await screen().getByRole("heading", { name: "Schedules", exact: true }).waitFor();
}

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  home = mkdtempSync(join(tmpdir(), "vantrel-schedules-"));
  stub = await startStub(home);
  run = await startHeadless(home, { TZ: "Europe/Berlin" });
  mkdirSync(outDir, { recursive: true });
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
  await openSchedules();
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  stub?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("a new weekly schedule, its Save double-clicked, is saved once with its days, agent and next run", async () => {
  await screen().getByText("Scheduled runs are unattended: actions that need approval are skipped.").waitFor();
  await screen().getByText(/^No schedules yet\./).waitFor();

  await screen().getByRole("button", { name: "New schedule" }).click();
  assert.equal(await screen().getByText(/^No schedules yet\./).count(), 0);
  const save = screen().getByRole("button", { name: "Save" });
  assert.equal(await save.isDisabled(), true);
  await screen().getByLabel("Name", { exact: true }).fill("Morning news");
  assert.equal(await save.isDisabled(), true);
  await screen().getByLabel("What to do", { exact: true }).fill("   ");
  assert.equal(await save.isDisabled(), true);
  await screen().getByLabel("What to do", { exact: true }).fill("Read the news and tell me what matters");
  assert.equal(await save.isDisabled(), false);

  assert.equal(await screen().getByLabel("Agent", { exact: true }).inputValue(), (await invoke("agents_list"))[0].id);
  await screen().getByLabel("Repeat", { exact: true }).selectOption("weekly");
  const day = (name) => screen().getByRole("button", { name, exact: true });
  const pressed = async () =>
    screen().locator("button[aria-pressed=true]").evaluateAll((els) => els.map((e) => e.textContent));
  assert.deepEqual(await pressed(), ["Mon", "Tue", "Wed", "Thu", "Fri"]);
  await day("Tue").click();
  await day("Thu").click();
  assert.deepEqual(await pressed(), ["Mon", "Wed", "Fri"]);
  assert.equal(await screen().getByLabel("Send the result to", { exact: true }).inputValue(), "notify");
  await save.dblclick();

  const row = rows().first();
  await row.getByText("Mon, Wed, Fri at 09:00").waitFor();
  assert.equal(await screen().locator(".sch-editor").count(), 0);
  await row.getByText(/^Next: /).waitFor();
  await row.locator(".sch-agent", { hasText: "Assistant" }).waitFor();
  const all = await invoke("schedules_list");
  assert.equal(all.length, 1, "one schedule for one double click");
  assert.equal(await rows().count(), 1);
  const [stored] = all;
  assert.equal(await row.getAttribute("data-schedule-id"), stored.id);
  assert.deepEqual(
    [stored.name, stored.kind, stored.weekdays, stored.timeHhmm, stored.intervalMin, stored.deliver, stored.enabled],
    ["Morning news", "weekly", 42, "09:00", null, { kind: "notify" }, true],
  );
  // 09:00 in Berlin on a Monday, Wednesday or Friday.
  const next = new Date(stored.nextRunAt);
  const berlin = new Intl.DateTimeFormat("en-GB", { timeZone: "Europe/Berlin", weekday: "short", hour: "2-digit", minute: "2-digit" }).format(next);
  assert.match(berlin, /^(Mon|Wed|Fri) 09:00$/);
  assert.ok(stored.nextRunAt > Date.now());
});

it("a refused save keeps the editor open and says why", async () => {
  await screen().getByRole("button", { name: "New schedule" }).click();
  await screen().getByLabel("Name", { exact: true }).fill("Too often");
  await screen().getByLabel("What to do", { exact: true }).fill("Ping");
  await screen().getByLabel("Repeat", { exact: true }).selectOption("interval");
  await screen().getByLabel("Minutes", { exact: true }).fill("4");
  await screen().getByRole("button", { name: "Save" }).click();
  await toast("Interval must be between 5 minutes and 7 days").waitFor();
  assert.equal(await screen().getByLabel("Name", { exact: true }).inputValue(), "Too often");
  assert.equal((await invoke("schedules_list")).length, 1);
  await screen().getByRole("button", { name: "Cancel" }).click();
  assert.equal(await screen().locator(".sch-editor").count(), 0);
});

it("switched off it drops Next; Run now, even double-clicked, runs it once into a new conversation", async () => {
  const row = rows().first();
  const sw = row.getByRole("switch", { name: "On" });
  assert.equal(await sw.getAttribute("aria-checked"), "true");
  await sw.click();
  await page.waitForFunction((el) => el.getAttribute("aria-checked") === "false", await sw.elementHandle());
  assert.equal(await row.getByText(/^Next: /).count(), 0);
  assert.equal((await invoke("schedules_list"))[0].enabled, false);

  // The run's own events may bring further notices at once, so every notice shown is kept.
  await page.evaluate(() => {
    window.__notices = [];
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes) window.__notices.push(n.textContent);
    }).observe(document.querySelector(".vt-toasts"), { childList: true });
  });
  await row.getByRole("button", { name: "Run now" }).dblclick();
  await page.waitForFunction((text) => window.__notices.includes(text), "Started. The result opens as a new conversation.");
  // The run records its outcome when it ends; the screen shows it when opened again.
  await until(async () => (await invoke("schedules_list"))[0].lastStatus === "ok", 60_000);
  // One press, one run: a second would have said so long before the first one ended.
  const started = await page.evaluate(() => window.__notices.filter((n) => n.startsWith("Started.")).length);
  assert.equal(started, 1);
  await openSchedules();
  await rows().first().getByText(/^Last: .* \(ok\)$/).waitFor();
  const [stored] = await invoke("schedules_list");
  assert.equal(stored.enabled, false);
  assert.equal(stored.nextRunAt, null); // switched off, and a run by hand plans nothing
  const sessions = await sql(`SELECT id, title, origin FROM sessions WHERE origin_key = 'cron:${stored.id}'`);
  assert.deepEqual(sessions.map((s) => [s.title, s.origin]), [["\u23F0 Morning news", "cron"]]);
  const messages = await sql(`SELECT role, content FROM messages WHERE session_id = '${sessions[0].id}' ORDER BY id`);
  assert.deepEqual(
    messages.map((m) => [m.role, m.content]),
    [["user", "Read the news and tell me what matters"], ["assistant", ANSWER]],
  );
});

it("the schedule's conversation draws the emoji of its title", async () => {
  await page.click(".vt-rail-item[data-view=chat]");
  const title = page.locator(".vt-session .sp-title", { hasText: "Morning news" });
  await title.waitFor();
  assert.equal(await title.textContent(), "\u23F0 Morning news");
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(outDir, "schedules-emoji-title.png") });
  // Drawn in the page's font stack, the alarm clock has colours; a missing glyph is a grey box.
  const coloured = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 40;
    c.height = 40;
    const g = c.getContext("2d");
    g.font = `28px ${getComputedStyle(document.body).fontFamily}`;
    g.fillText("\u23F0", 4, 32);
    const px = g.getImageData(0, 0, 40, 40).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) n++;
    return n;
  });
  assert.ok(coloured > 20, `the emoji has ${coloured} coloured pixels`);
  await openSchedules();
});

it("delete asks first", async () => {
  const row = rows().first();
  await row.getByRole("button", { name: "Delete" }).click();
  assert.equal(await answerConfirm(page, false), 'Delete the schedule "Morning news"?');
  assert.equal((await invoke("schedules_list")).length, 1);

  await row.getByRole("button", { name: "Delete" }).click();
  await answerConfirm(page);
  await screen().getByText(/^No schedules yet\./).waitFor();
  assert.deepEqual(await invoke("schedules_list"), []);
});

it("the delivery choice says when a platform's results can only become notifications", async () => {
  // The bots know a Telegram group and a Discord direct chat (as pairing records them).
  const { dataDir } = await invoke("app_info");
  execFileSync("sqlite3", [
    "-cmd",
    ".timeout 5000",
    join(dataDir, "agent.db"),
    "INSERT INTO gateway_chats(platform, chat_id, title, last_seen, is_direct) VALUES " +
      "('telegram', '-100', 'Family group', 2, 0), ('discord', '900', 'alice', 1, 1)",
  ]);
  await screen().getByRole("button", { name: "New schedule" }).click();
  const deliver = screen().getByLabel("Send the result to", { exact: true });
  const note = screen().locator("[data-deliver-note]");
  assert.equal(await note.count(), 0);
  await deliver.selectOption("telegram");
  await note.getByText(
    "No direct Telegram chat is paired (group chats do not get results), so results will come as desktop notifications.",
  ).waitFor();
  await deliver.selectOption("discord");
  await note.waitFor({ state: "detached" });
  await deliver.selectOption("signal");
  await note.getByText(/^No direct Signal chat is paired/).waitFor();
  await deliver.selectOption("notify");
  await note.waitFor({ state: "detached" });
  await screen().getByRole("button", { name: "Cancel" }).click();
});
