// A conversation while its run is live and as it ends, against the real `vantrel --headless`
// with the stub model server: the agent's first engine has no key, so every run starts with
// the engine notice; one prompt gets a 60-line answer, another a shell call whose result
// waits for "Stop".
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { completion, openOllamaChat, outDir, startHeadless, startModelStub, stopProcess } from "./harness.mjs";

const LONG = Array.from({ length: 60 }, (_, i) => `Line ${i + 1} of the long answer.`).join("\n\n");
const shellCall = { id: "call_1", type: "function", function: { name: "shell", arguments: JSON.stringify({ command: "echo HOLD-from-shell" }) } };
const scenario = {
  openai: completion("Done."),
  replies: [
    { when: "LONG", openai: completion(LONG) },
    { when: "TOOL", openai: completion("Calling shell.", { tool_calls: [shellCall] }) },
  ],
  models: ["stub"],
  ollamaTags: ["stub"],
  // The answer after the shell's result stays open until the run is stopped.
  hold: "HOLD-from-shell",
  holdAfter: 1,
};
const NOTICE = "Ada is using ollama (anthropic: no Anthropic API key)";

let stub;
let home;
let app;
let browser;
let page;

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const chat = () => page.locator('[data-screen="chat"]');

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built vantrel binary");
  assert.ok(process.env.STUB_MODEL_SERVER && existsSync(process.env.STUB_MODEL_SERVER), "STUB_MODEL_SERVER must name the stub server");
  stub = await startModelStub(scenario);
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  app = await startHeadless(home);
  mkdirSync(outDir, { recursive: true });
  ({ browser, page } = await openOllamaChat(app, stub, { priority: ["anthropic", "ollama"], permissionMode: "auto" }));
});

after(async () => {
  await browser?.close();
  if (app) await stopProcess(app.proc);
  await stub?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function newConversation(prompt) {
  await page.locator(".sp-new").click();
  await chat().locator(".ch-new-title").waitFor();
  const box = chat().locator(".cp-box");
  await box.fill(prompt);
  await box.press("Enter");
}

it("a long streamed answer leaves the transcript at its end", async () => {
  await newConversation("LONG please");
  // The stored reply has taken the streamed one's place: the run is over.
  await chat().locator('[data-kind="usage"]').waitFor({ timeout: 30_000 });
  await chat().locator('[data-kind="assistant"]:not([data-streaming])', { hasText: "Line 60 of the long answer." }).waitFor();
  await chat().locator(".cp-send.is-stop").waitFor({ state: "detached" });
  // The end of the transcript (its anchor, under the usage line) and the answer's last line
  // are in view, read in one go: the transcript may still draw its blocks anew meanwhile.
  await page.waitForFunction(() => {
    const log = document.querySelector('.ch-transcript[role="log"]');
    const end = log?.querySelector(".ch-anchor");
    if (!log || !end || log.scrollHeight < 2 * log.clientHeight) return false;
    const box = log.getBoundingClientRect();
    const inView = (r) => r.top >= box.top && r.bottom <= box.bottom + 1;
    const walker = document.createTreeWalker(log, NodeFilter.SHOW_TEXT);
    let line = null;
    while (walker.nextNode())
      if (walker.currentNode.textContent.includes("Line 60 of the long answer.")) line = walker.currentNode;
    if (!line) return false;
    const range = document.createRange();
    range.selectNodeContents(line);
    return inView(end.getBoundingClientRect()) && inView(range.getBoundingClientRect());
  });
  await page.screenshot({ path: join(outDir, "chat-live-long-end.png") });
});

it("while a run is live its engine notice, its words and its tool call show once each", async () => {
  // The read of the stored messages that the start of the run makes is held until the shell
  // call has been stored, so it brings back everything the live items already show.
  let release;
  const gate = new Promise((r) => (release = r));
  let held = false;
  await page.route("**/__shell/invoke", async (route) => {
    const body = JSON.parse(route.request().postData() ?? "{}");
    if (body.cmd === "session_messages" && !held) {
      held = true;
      await gate;
    }
    return route.continue();
  });
  await newConversation("TOOL please");
  // The shell call has ended (its card has no spinner): its words and the notice are stored.
  const tools = chat().locator('[data-kind="tools"]');
  await tools.waitFor({ timeout: 30_000 });
  // While it runs, the card's icon and its steps button each hold a spinner.
  await page.waitForFunction(
    () => document.querySelectorAll('[data-screen="chat"] [data-kind="tools"] .ch-spinner').length === 0,
    null,
    { timeout: 30_000 },
  );
  release();
  // The held read has landed: the conversation's own message comes only from it.
  await chat().locator('[data-kind="user"] .ch-bubble', { hasText: "TOOL please" }).waitFor();
  await chat().locator('[data-kind="working"]').waitFor();
  const counts = async () => ({
    notices: await chat().locator('[data-kind="notice"]', { hasText: NOTICE }).count(),
    words: await chat().locator('[data-kind="assistant"]', { hasText: "Calling shell." }).count(),
    speakers: await chat().locator('[data-kind="speaker"]').count(),
  });
  assert.deepEqual(await counts(), { notices: 1, words: 1, speakers: 1 });
  await page.screenshot({ path: join(outDir, "chat-live-tool-live.png") });
  await page.unroute("**/__shell/invoke");

  await chat().locator('[data-kind="working"]').getByRole("button", { name: "Stop" }).click();
  await chat().locator('[data-kind="working"]').waitFor({ state: "detached", timeout: 30_000 });
  await chat().locator(".cp-send.is-stop").waitFor({ state: "detached" });
  assert.deepEqual(await counts(), { notices: 1, words: 1, speakers: 1 });
});
