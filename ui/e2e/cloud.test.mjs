// The Cloud screen in Chromium against the real `vantrel --headless`, whose account service
// and object store are the stub of tests/peers (STUB_ACCOUNT_SERVER).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, outDir, startHeadless, stopProcess } from "./harness.mjs";

let stub;
let chat;
let run;
let home;
let browser;
let page;

async function startStub() {
  const bin = process.env.STUB_ACCOUNT_SERVER;
  assert.ok(bin && existsSync(bin), `STUB_ACCOUNT_SERVER must name the stub binary (got ${bin})`);
  const proc = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/PORT (\d+)/);
      if (m) resolve(m[1]);
    });
    proc.on("exit", (code) => reject(new Error(`stub exited with ${code}: ${out}`)));
  });
  return { proc, url: `http://127.0.0.1:${port}` };
}

async function startChatStub() {
  const bin = process.env.CHAT_STUB_SERVER;
  assert.ok(bin && existsSync(bin), `CHAT_STUB_SERVER must name chat_stub_server (got ${bin})`);
  const proc = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  const base = await new Promise((resolve, reject) => {
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^PORT (\d+)$/m);
      if (m) resolve(`http://127.0.0.1:${m[1]}`);
    });
    proc.on("exit", (code) => reject(new Error(`chat_stub_server exited with ${code}`)));
  });
  return { proc, base };
}

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const screen = () => page.locator("[data-screen=cloud]");

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  stub = await startStub();
  chat = await startChatStub();
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  run = await startHeadless(home, {
    QUORVANE_API_URL: stub.url,
    VANTREL_ENDPOINT_STORAGE: `${stub.url}/storage`,
    VANTREL_SECRET_STORE: "memory",
    VANTREL_ENDPOINT_TELEGRAM: chat.base,
  });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  stub?.proc.stdin.end();
  chat?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("signed out, the screen asks for a sign-in", async () => {
  await page.click(".vt-rail-item[data-view=cloud]");
  await screen().getByText("Sign in to Quorvane to use Vantrel Cloud.").waitFor();
  await screen().getByRole("button", { name: "Sign in" }).waitFor();
});

it("signed in, the hosted copy shows its state, the move card and where the bots run; a move completes", async () => {
  await invoke("bot_set_token", { platform: "telegram", token: "123456:ABC-def_ghi" });
  await screen().getByRole("button", { name: "Sign in" }).click();
  const dialog = page.getByRole("dialog", { name: "Sign in" });
  await dialog.getByLabel("Email").fill("ada@example.com");
  await dialog.getByLabel("Password").fill(" pw-right ");
  await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
  await dialog.waitFor({ state: "detached" });

  await screen().getByRole("heading", { name: "Your cloud agent" }).waitFor();
  await screen().getByText("Running", { exact: true }).waitFor();
  const move = screen().locator("[data-card=move]");
  await move.getByRole("heading", { name: "Move to the cloud" }).waitFor();
  const bots = screen().locator("[data-card=bots]");
  await bots.getByRole("heading", { name: "Where your bots run" }).waitFor();
  await bots.locator("[data-bot=telegram]").getByText("This computer").waitFor();

  await move.getByRole("button", { name: "Move to the cloud" }).click();
  await page.getByText("Moved. Your cloud agent is using it now.").waitFor();
});

it("the activity card is a polite log with its empty state until lines come", async () => {
  const activity = screen().locator("[data-card=activity]");
  await activity.getByRole("heading", { name: "Activity" }).waitFor();
  const log = activity.getByRole("log", { name: "Activity" });
  assert.equal(await log.getAttribute("aria-live"), "polite");
  // The stub's lines are bare texts, not log lines with a sequence number: none is held.
  await log.getByText("No activity yet.").waitFor();
  await activity.screenshot({ path: join(outDir, "cloud-activity.png") }).catch(() => {});
});
