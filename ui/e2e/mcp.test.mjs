// Settings → MCP servers against the real back end and a real MCP server: the SDK's server
// with two tools over Streamable HTTP with sessions (tests/node/everything_http.mjs).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, it } from "node:test";
import { answerConfirm, openBrowser, startHeadless, stopProcess, until } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const peerScript = join(here, "..", "..", "tests", "node", "everything_http.mjs");

let home;
let app;
let peer;
let browser;
let page;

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

  const row = card.locator("[data-server=two]");
  await row.waitFor();
  await row.getByText(peer.url, { exact: true }).waitFor();
  assert.equal(await page.evaluate(() => window.__vantrel.invoke("mcp_server_has_token", { name: "two" })), true);

  await row.getByRole("button", { name: "Test" }).click();
  await page.getByText("Connected · 2 tools").waitFor();
  await row.getByText("echo, add").waitFor();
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
