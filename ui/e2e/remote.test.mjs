// Settings → Remote control in Chromium against the real `vantrel --headless`, whose account
// service (with its device routes) is the stub of tests/peers (STUB_ACCOUNT_SERVER).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, startHeadless, stopProcess } from "./harness.mjs";

let stub;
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

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  stub = await startStub();
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  run = await startHeadless(home, { QUORVANE_API_URL: stub.url, VANTREL_SECRET_STORE: "memory" });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  stub?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

const card = () => page.locator("[data-section=remote-control]");
const allow = () => card().getByRole("switch", { name: "Allow remote control" });

it("signed out the switch is off and disabled; signed in it connects, shows the form and turns off", async () => {
  await page.click(".vt-rail-item[data-view=settings]");
  await card().getByText("Sign in to Quorvane to allow remote control.").waitFor();
  assert.equal(await allow().isDisabled(), true);
  assert.equal(await allow().isChecked(), false);
  // The card sits between the account and the mail cards.
  const order = await page.locator("[data-screen=settings] [data-section]").evaluateAll((els) =>
    els.map((e) => e.getAttribute("data-section")),
  );
  assert.deepEqual(order.slice(0, 3), ["account", "remote-control", "mail"]);

  const dialog = page.getByRole("dialog", { name: "Sign in" });
  await page.locator("[data-section=account]").getByRole("button", { name: "Sign in" }).click();
  await dialog.getByLabel("Email").fill("ada@example.com");
  await dialog.getByLabel("Password").fill(" pw-right ");
  await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
  await dialog.waitFor({ state: "detached" });

  await card().getByText("Off until you turn it on.", { exact: false }).waitFor();
  await allow().click();
  await card()
    .getByText("Connected", { exact: true })
    .waitFor({ timeout: 60_000 })
    .catch(async (e) => {
      const asked = await page
        .evaluate(() => window.__vantrel.invoke("remote_control_status", {}))
        .catch((err) => String(err));
      throw new Error(
        `${e.message}\nThe card shows: ${await card().innerText()}\nThe status now: ${JSON.stringify(asked)}`,
      );
    });
  assert.equal(await allow().isChecked(), true);
  const save = card().getByRole("button", { name: "Save" });
  assert.equal(await save.isDisabled(), true);
  await card().getByLabel("Alias").fill("   ");
  assert.equal(await save.isDisabled(), true);
  await card().getByLabel("Alias").fill("Desk one");
  await save.click();
  await page.getByText("Saved", { exact: true }).first().waitFor();

  await allow().click();
  await card().getByText("Connected", { exact: true }).waitFor({ state: "detached" });
  assert.equal(await allow().isChecked(), false);
});

// The stub's control routes (tests/peers/stub_account_server.hpp).
async function control(path, body) {
  const res = await fetch(`${stub.url}/__stub/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  assert.ok(res.ok, `${path}: ${res.status}`);
  return res.json();
}

// Waits until `check` gives a value; what it waits on is what the service or the page shows.
async function until(check, what, limit = 60_000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const reason = () => card().locator("[data-remote-reason]");

it("a remote command runs here; a refused update, the device limit and an expired sign-in each say why", async () => {
  // The account is at its device limit: the switch stays off and the card says why.
  await control("device-limit", { on: true });
  await allow().click();
  await reason().getByText("Your account already has as many computers connected as it allows.", { exact: false }).waitFor();
  if (process.env.E2E_SHOTS) await card().screenshot({ path: join(process.env.E2E_SHOTS, "remote-device-limit.png") });
  assert.equal(await allow().isChecked(), false);
  await control("device-limit", { on: false });

  await allow().click();
  await card().getByText("Connected", { exact: true }).waitFor({ timeout: 60_000 });
  assert.equal(await reason().count(), 0);

  // A command from the web runs on an agent of this computer, and its answer goes back.
  const agent = await invoke("agent_save", { id: null, input: { name: "Cloud helper", priority: ["quorvane"] } });
  await control("sync", { body: { commands: [{ id: "cmd-1", threadId: "th-1", agentId: agent.id, prompt: "hello from the web" }] } });
  const done = await until(async () => {
    const calls = await control("device-calls");
    const updates = calls.flatMap((c) => (c.path.endsWith("/sync") && c.body?.updates) || []);
    const mine = updates.filter((u) => u.commandId === "cmd-1");
    const last = mine.find((u) => u.status === "completed");
    return last ? mine : null;
  }, "the command's completed update");
  assert.ok(done.map((u) => u.textDelta).join("").includes("Hello from the cloud"));
  const sessions = await invoke("sessions_list");
  assert.ok(sessions.some((s) => s.origin === "remote" && s.agentId === agent.id));

  // The service refuses an update: the badge names it, and the next sync connects again.
  await control("sync", { status: 400, body: { error: { code: "BAD_UPDATE", message: "Update refused" } } });
  await card().getByText("Quorvane refused an update, retrying", { exact: true }).waitFor({ timeout: 60_000 });
  if (process.env.E2E_SHOTS) await card().screenshot({ path: join(process.env.E2E_SHOTS, "remote-rejected.png") });
  await card().getByText("Connected", { exact: true }).waitFor({ timeout: 60_000 });

  // The service no longer renews the sign-in: signed out here, and the card says why.
  await control("auth", { expireAccessTokens: true, refuseRefreshTokens: true });
  await page.locator("[data-section=account]").getByRole("button", { name: "Sign in" }).waitFor({ timeout: 60_000 });
  await reason().getByText("Your Quorvane sign-in expired", { exact: false }).waitFor();
  if (process.env.E2E_SHOTS) await card().screenshot({ path: join(process.env.E2E_SHOTS, "remote-expired.png") });
  assert.equal(await allow().isChecked(), false);
  assert.equal(await invoke("auth_restore"), null);
});
