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
