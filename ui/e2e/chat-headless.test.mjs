// The chat screen against the real `vantrel --headless`, its agent on provider "ollama"
// pointed at the stub model server (a process speaking the OpenAI chat wire format): an
// answer that streams slowly as Markdown, and a stream that stays open until "Stop".
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openOllamaChat, startHeadless, startModelStub, stopProcess } from "./harness.mjs";

const bin = process.env.VANTREL_BIN;
const stubBin = process.env.STUB_MODEL_SERVER;

const ANSWER = "Here is the plan.\n\n# Plan\n\nRun this:\n\n```js\nconsole.log(1);\n```\n";
const scenario = {
  openai: {
    id: "chatcmpl-1",
    object: "chat.completion",
    created: 1,
    model: "stub",
    choices: [{ index: 0, message: { role: "assistant", content: ANSWER }, finish_reason: "stop" }],
    usage: { prompt_tokens: 12, completion_tokens: 34, total_tokens: 46 },
  },
  models: ["stub"],
  ollamaTags: ["stub"],
  chunkDelayMs: 150,
  hold: "HOLD",
  holdAfter: 4,
};

let stub;
let home;
let app;
let browser;
let page;

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);

before(async () => {
  assert.ok(bin && existsSync(bin), `VANTREL_BIN must name the built vantrel binary (got ${bin})`);
  assert.ok(stubBin && existsSync(stubBin), `STUB_MODEL_SERVER must name the stub server (got ${stubBin})`);
  stub = await startModelStub(scenario);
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

const chat = () => page.locator('[data-screen="chat"]');

it("a message streams in as Markdown with its usage line", async () => {
  // The working row's texts as the page draws them (the run may be over before a look from
  // here).
  await page.evaluate(() => {
    window.__working = new Set();
    new MutationObserver(() => {
      const row = document.querySelector('[data-kind="working"]');
      if (row) window.__working.add(row.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const box = chat().locator(".cp-box");
  await box.fill("Hello");
  await box.press("Enter");

  await chat().locator('[data-kind="user"] .ch-bubble', { hasText: "Hello" }).waitFor();
  const working = chat().locator('[data-kind="working"]');

  const answer = chat().locator('[data-kind="assistant"]').last();
  await answer.locator("h1", { hasText: "Plan" }).waitFor({ timeout: 30_000 });
  await working.waitFor({ state: "detached", timeout: 30_000 });
  const code = answer.locator('.md-code[data-lang="js"]');
  assert.equal(await code.locator(".md-code-lang").textContent(), "js");
  assert.equal(await code.getByRole("button", { name: "Copy" }).count(), 1);
  assert.equal(await code.locator(".md-code-body").textContent(), "console.log(1);");

  assert.deepEqual(await page.evaluate(() => [...window.__working]), ["Ada is workingStop"]);
  const usage = chat().locator('[data-kind="usage"]');
  await usage.waitFor();
  assert.equal(await usage.textContent(), "12 in · 34 out");
});

it("Stop ends a held stream and nothing runs afterwards", async () => {
  const box = chat().locator(".cp-box");
  await box.fill("HOLD on a moment");
  await box.press("Enter");
  const working = chat().locator('[data-kind="working"]');
  await working.getByText("Ada is working").waitFor();
  // The first pieces arrive and are drawn while the stream stays open: the text so far.
  const streaming = chat().locator('[data-kind="assistant"][data-streaming="true"]');
  await streaming.getByText("Here is the", { exact: true }).waitFor({ timeout: 30_000 });
  assert.notDeepEqual(await invoke("run_list"), []);

  await working.getByRole("button", { name: "Stop" }).click();
  await working.waitFor({ state: "detached", timeout: 30_000 });
  assert.deepEqual(await invoke("run_list"), []);
  // The composer sends again: the stop button is back to a send button.
  assert.equal(await chat().locator(".cp-send.is-stop").count(), 0);
});
