// The sessions panel, rewind and fork: on the fake bridge for the list, the search delay and
// the buttons; against the real `vantrel --headless` and the stub model server for deleting
// a conversation while its run streams.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { answerConfirm, bootAnswers, fakeBridge, openBrowser, openOllamaChat, servePage, startHeadless, startModelStub, stopProcess } from "./harness.mjs";

const NOW = Date.parse("2026-03-02T10:00:00Z");
const DAY = 86_400_000;

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const toast = (page, text) => page.locator(".vt-toast-text", { hasText: text }).waitFor();

// session_messages answers by session id.
const messagesById = (byId) => {
  const invoke = window.__vantrel.invoke;
  window.__vantrel.invoke = (cmd, args) => {
    if (cmd === "session_messages") {
      window.__calls.push({ cmd, args });
      return Promise.resolve(byId[args.id] ?? []);
    }
    return invoke(cmd, args);
  };
};

describe("on the fake bridge", () => {
  let server;
  before(async () => {
    server = await servePage();
  });
  after(async () => {
    await server?.close();
  });

  // A browser of its own per test: the clock belongs to the whole browser context.
  let browser;
  after(async () => {
    await browser?.close();
  });
  async function open(table, byId = {}, { paused = false } = {}) {
    await browser?.close();
    browser = await openBrowser();
    const page = await browser.context.newPage();
    page.on("pageerror", (e) => console.error("page error:", e.message));
    // A minute before NOW: the clock can then stop at NOW and move only when told.
    await page.clock.install({ time: NOW - 60_000 });
    await page.addInitScript(fakeBridge(table));
    await page.addInitScript(messagesById, byId);
    await page.addInitScript(() => localStorage.clear());
    await page.goto(server.url);
    await page.locator(".sp-list").waitFor();
    if (paused) await page.clock.pauseAt(NOW);
    return page;
  }

  const msg = (id, role, content) => ({ id, role, content, payload: null, createdAt: NOW, agentId: role === "user" ? null : "a1" });

  it("groups by date, searches 250 ms after the last key, and deletes a confirmed row", async () => {
    const page = await open(
      {
        ...bootAnswers,
        sessions_list: [
          { id: "s1", title: "Tomato beds", agentId: "a1", origin: "desktop", updatedAt: NOW },
          { id: "s2", title: "Old taxes", agentId: "a1", origin: "telegram", updatedAt: NOW - 20 * DAY },
        ],
        session_search: [{ sessionId: "s2", sessionTitle: "Old taxes", role: "user", snippet: "the [tomatoes] are … ripe", createdAt: NOW }],
        session_delete: null,
      },
      {},
      { paused: true },
    );
    const group = (g) => page.locator(`.sp-group[data-group=${g}]`);
    assert.deepEqual(await page.locator(".sp-group-head").allTextContents(), ["Today", "Older"]);
    assert.deepEqual(await group("today").locator(".sp-title").allTextContents(), ["Tomato beds"]);
    assert.deepEqual(await group("older").locator(".sp-title").allTextContents(), ["Old taxes"]);
    assert.equal(await group("older").getByRole("img", { name: "Telegram" }).count(), 1);

    const box = page.getByRole("searchbox", { name: "Search conversations" });
    await box.pressSequentially("tom");
    await page.clock.runFor(100);
    await box.pressSequentially("atoes");
    await page.clock.runFor(249);
    assert.deepEqual(await calls(page, "session_search"), []);
    await page.clock.runFor(1);
    await page.locator(".sp-hit").waitFor();
    assert.deepEqual(await calls(page, "session_search"), [{ query: "tomatoes" }]);
    assert.equal(await page.locator(".sp-hit .sp-snippet").textContent(), "the [tomatoes] are … ripe");
    assert.equal(await page.locator(".sp-group").count(), 0);
    // Clearing the box brings the groups back at once.
    await page.locator(".sp-search").getByRole("button", { name: "Close" }).click();
    await group("today").waitFor();

    // A cancelled confirmation keeps the row; a confirmed one deletes it.
    const row = page.locator(".sp-row", { hasText: "Tomato beds" });
    await row.hover();
    await row.getByRole("button", { name: "Delete conversation" }).click();
    assert.equal(await answerConfirm(page, false), "Delete this conversation? This cannot be undone.");
    assert.deepEqual(await calls(page, "session_delete"), []);
    await row.hover();
    await row.getByRole("button", { name: "Delete conversation" }).click();
    await answerConfirm(page);
    await row.waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "session_delete"), [{ id: "s1" }]);
    await page.close();
  });

  it("rewind puts the message back and names the files left alone; fork opens the copy", async () => {
    const byId = {
      s1: [msg(1, "user", "first ask"), msg(2, "assistant", "one"), msg(3, "user", "second ask"), msg(4, "assistant", "two")],
      tg: [msg(5, "user", "from the phone"), msg(6, "assistant", "ok")],
      f1: [msg(7, "user", "first ask"), msg(8, "assistant", "one")],
    };
    const page = await open(
      {
        ...bootAnswers,
        sessions_list: [
          { id: "s1", title: "Plan", agentId: "a1", origin: "desktop", updatedAt: NOW },
          { id: "tg", title: "Phone", agentId: "a1", origin: "telegram", updatedAt: NOW - 1000 },
        ],
        session_rewind: {
          prompt: "second ask",
          files: {
            restored: ["/w/F"],
            skipped: [
              ["/w/sub/G", "changed after the agent's turn"],
              ["C:\\w\\H", "no saved copy"],
            ],
          },
        },
        session_fork: { session: { id: "f1", title: "Plan (fork)", agentId: "a1", origin: "desktop", updatedAt: NOW }, prompt: "second ask" },
      },
      byId,
    );
    const user = (text) => page.locator('[data-kind="user"]', { hasText: text });

    // A Telegram conversation forks but does not roll back.
    await page.locator(".vt-session", { hasText: "Phone" }).click();
    await user("from the phone").waitFor();
    await user("from the phone").hover();
    assert.equal(await user("from the phone").getByRole("button", { name: "Fork from here" }).count(), 1);
    assert.equal(await user("from the phone").getByRole("button", { name: "Roll back to here" }).count(), 0);

    await page.locator(".vt-session", { hasText: "Plan" }).click();
    await user("second ask").hover();
    await user("second ask").getByRole("button", { name: "Roll back to here" }).click();
    assert.match(await answerConfirm(page), /^Roll back to this message\? .* To keep the files as they are, fork instead\.$/);
    await toast(page, "Restored 1 files");
    await toast(page, "Left 2 files as they are because they changed afterwards or could not be restored: G, H");
    assert.deepEqual(await calls(page, "session_rewind"), [{ id: "s1", messageId: 3 }]);
    await page.waitForFunction(() => document.querySelector(".cp-box")?.value === "second ask");

    await user("second ask").hover();
    await user("second ask").getByRole("button", { name: "Fork from here" }).click();
    const first = page.locator(".sp-row").first();
    await first.locator(".sp-title", { hasText: "Plan (fork)" }).waitFor();
    assert.equal(await first.getAttribute("aria-current"), "true");
    assert.deepEqual(await calls(page, "session_fork"), [{ id: "s1", messageId: 3, title: "Plan (fork)" }]);
    await page.waitForFunction(() => document.querySelector(".cp-box")?.value === "second ask");
    await page.close();
  });
});

describe("against the real back end", () => {
  let browser;
  let stub;
  let home;
  let app;
  let page;

  before(async () => {
    const bin = process.env.VANTREL_BIN;
    assert.ok(bin && existsSync(bin), `VANTREL_BIN must name the built vantrel binary (got ${bin})`);
    assert.ok(process.env.STUB_MODEL_SERVER && existsSync(process.env.STUB_MODEL_SERVER), "STUB_MODEL_SERVER must name the stub server");
    stub = await startModelStub({
      openai: {
        id: "c1",
        object: "chat.completion",
        created: 1,
        model: "stub",
        choices: [{ index: 0, message: { role: "assistant", content: "A long answer that keeps coming." }, finish_reason: "stop" }],
        usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
      },
      models: ["stub"],
      ollamaTags: ["stub"],
      chunkDelayMs: 100,
      hold: "HOLD",
      holdAfter: 2,
    });
    home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
    app = await startHeadless(home);
    ({ browser, page } = await openOllamaChat(app, stub));
  });

  after(async () => {
    await browser?.close();
    if (app) await stopProcess(app.proc);
    await stub?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);

  // Every folder under `dir` whose name contains `part`.
  const foldersNamed = (dir, part) =>
    readdirSync(dir, { recursive: true, withFileTypes: true })
      .filter((e) => e.isDirectory() && e.name.includes(part))
      .map((e) => join(e.parentPath ?? e.path, e.name));

  it("deleting a conversation while its run streams ends the run as cancelled, for good", async () => {
    await page.evaluate(() => {
      window.__finished = [];
      window.__vantrel.listen("agent-event", (env) => {
        if (env?.event?.type === "finished") window.__finished.push([env.sessionId, env.event.status]);
      });
    });
    const box = page.locator(".cp-box");
    await box.fill("HOLD this one");
    await box.press("Enter");
    await page.locator('[data-kind="assistant"][data-streaming="true"]').waitFor({ timeout: 30_000 });
    const [running] = await invoke("run_list");
    assert.ok(running, "the run is listed while it streams");
    const id = typeof running === "string" ? running : running.sessionId;

    const row = page.locator(`.sp-row[data-session-id="${id}"]`);
    await row.hover();
    await row.getByRole("button", { name: "Delete conversation" }).click();
    await answerConfirm(page);
    await row.waitFor({ state: "detached" });

    await page.waitForFunction((sid) => window.__finished.some(([s]) => s === sid), id, { timeout: 30_000 });
    assert.deepEqual(await page.evaluate((sid) => window.__finished.filter(([s]) => s === sid), id), [[id, "cancelled"]]);
    assert.deepEqual(await invoke("run_list"), []);
    assert.deepEqual(await invoke("session_messages", { id }), []);
    assert.equal((await invoke("sessions_list")).some((s) => s.id === id), false);
    assert.equal(await page.locator(`.sp-row[data-session-id="${id}"]`).count(), 0);
    assert.deepEqual(foldersNamed(home, id), []);
  });
});
