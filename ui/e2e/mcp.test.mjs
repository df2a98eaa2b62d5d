// Settings → MCP servers against the real back end and a real MCP server: the SDK's server
// with two tools over Streamable HTTP with sessions (tests/node/everything_http.mjs); a
// local command that does not exist, in a test and in a run (an agent on the stub model
// server).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, it } from "node:test";
import { answerConfirm, openBrowser, startHeadless, startModelStub, stopProcess, until } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const peerScript = join(here, "..", "..", "tests", "node", "everything_http.mjs");

let home;
let app;
let peer;
let browser;
let page;
let stub;

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const toast = (text) => page.locator(".vt-toast", { has: page.locator(".vt-toast-text", { hasText: text }) });

function startPeer() {
  const proc = spawn(process.execPath, [peerScript, "two"], { stdio: ["pipe", "pipe", "inherit"], cwd: dirname(peerScript) });
  return new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/PORT (\d+)/);
      if (m) resolve({ proc, url: `http://127.0.0.1:${m[1]}/mcp` });
    });
    proc.on("exit", (code) => reject(new Error(`MCP peer exited with ${code}`)));
  });
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "vantrel-mcp-"));
  peer = await startPeer();
  stub = await startModelStub({
    openai: {
      id: "chatcmpl-1",
      object: "chat.completion",
      created: 1,
      model: "stub",
      choices: [{ index: 0, message: { role: "assistant", content: "Working on it, one moment please." }, finish_reason: "stop" }],
      usage: { prompt_tokens: 5, completion_tokens: 2, total_tokens: 7 },
    },
    models: ["stub"],
    ollamaTags: ["stub"],
    // A prompt with HOLD keeps its answer open after a few pieces, so the run's live
    // notices stay on screen until Stop.
    hold: "HOLD",
    holdAfter: 2,
  });
  app = await startHeadless(home, { VANTREL_SECRET_STORE: "memory" });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(app.url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  await page.click(".vt-rail-item[data-view=settings]");
});

after(async () => {
  await browser?.close();
  if (app) await stopProcess(app.proc);
  peer?.proc.stdin.end();
  await stub?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("adds an HTTP server and tests it", async () => {
  const card = page.locator("[data-section=mcp]");
  await card.getByText("No MCP servers yet.").waitFor();
  await card.getByRole("button", { name: "Add server" }).click();
  const name = card.getByRole("textbox", { name: "Name", exact: true });
  await name.fill("My Server!");
  assert.equal(await name.inputValue(), "my-server-");
  await name.fill("two");
  await card.getByRole("textbox", { name: "Server URL" }).fill(` ${peer.url} `);
  await card.getByLabel("Bearer token").fill("secret-1");
  await card.screenshot({ path: join(here, "out", "mcp-form.png") }).catch(() => {});
  await card.getByRole("button", { name: "Save" }).click();
  await toast("Saved").waitFor();

  const row = card.locator("[data-server=two]");
  await row.waitFor();
  await row.getByText(peer.url, { exact: true }).waitFor();
  assert.equal(await page.evaluate(() => window.__vantrel.invoke("mcp_server_has_token", { name: "two" })), true);

  await row.getByRole("button", { name: "Test" }).click();
  await toast("Connected · 2 tools").locator(".vt-toast-desc", { hasText: "echo, add" }).waitFor();
  await page.screenshot({ path: join(here, "out", "mcp-settings.png") }).catch(() => {});

  // Switching it off keeps it testable; deleting it after the confirmation empties the list.
  await row.getByRole("switch", { name: "On" }).click();
  await until(async () => {
    const c = await page.evaluate(() => window.__vantrel.invoke("config_get", {}));
    return c.mcpServers?.[0]?.enabled === false;
  });
  await row.getByRole("button", { name: "Delete server" }).click();
  await answerConfirm(page);
  await card.getByText("No MCP servers yet.").waitFor();
});

it("a local command that does not exist: the test and the run say which server and why", async () => {
  const card = page.locator("[data-section=mcp]");
  await card.getByRole("button", { name: "Add server" }).click();
  const save = card.getByRole("button", { name: "Save" });
  assert.equal(await save.isDisabled(), true);
  await card.getByRole("textbox", { name: "Name", exact: true }).fill("broken");
  await card.getByRole("combobox", { name: "Type" }).selectOption("stdio");
  await card.getByRole("textbox", { name: "Command" }).fill("   ");
  assert.equal(await save.isDisabled(), true);
  await card.getByRole("textbox", { name: "Command" }).fill("no-such-mcp-server");
  await save.click();
  const row = card.locator("[data-server=broken]");
  await row.waitFor();

  const reason = "broken: Could not start no-such-mcp-server: No such file or directory";
  await row.getByRole("button", { name: "Test" }).click();
  const failed = toast("An MCP server could not be reached.");
  await failed.locator(".vt-toast-desc", { hasText: reason }).waitFor();
  await page.screenshot({ path: join(here, "out", "mcp-test-failed.png") }).catch(() => {});

  // A run of an agent with the server on: the notice names it and the reason too.
  const config = await invoke("config_get");
  config.providers = { ...(config.providers ?? {}), ollama: { model: "stub", baseUrl: `${stub.base}/v1` } };
  await invoke("config_set", { config });
  await invoke("agent_save", { id: null, input: { name: "Ada", priority: ["ollama"] } });
  await page.reload();
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  await page.click(".vt-rail-item[data-view=chat]");
  const chat = page.locator('[data-screen="chat"]');
  await chat.getByText("Ada answers with Ollama").waitFor({ timeout: 30_000 });
  await chat.locator(".cp-box").fill("HOLD on, then say hello");
  await chat.locator(".cp-box").press("Enter");
  const notice = chat.locator('[data-kind="notice"][data-code="MCP_SERVER_FAILED"]');
  await notice.getByText("An MCP server could not be reached.").waitFor({ timeout: 30_000 });
  assert.equal(await notice.locator(".ch-raw").textContent(), reason);
  await chat.screenshot({ path: join(here, "out", "mcp-run-notice.png") }).catch(() => {});
  const working = chat.locator('[data-kind="working"]');
  await working.getByRole("button", { name: "Stop" }).click();
  await working.waitFor({ state: "detached", timeout: 30_000 });
});
