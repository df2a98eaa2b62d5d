// Settings → Mail and calendar against the real back end: the provider stub
// (tests/peers/stub_mail_provider) as Google. The sign-in page opens in a new tab of the
// same Chromium, which follows the provider's redirect to the app's loopback callback as a
// consenting user's browser would.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { answerConfirm, openBrowser, startHeadless, stopProcess } from "./harness.mjs";

let home;
let stub;
let app;
let browser;
let page;

function startStub() {
  const proc = spawn(process.env.STUB_MAIL_PROVIDER, [], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  const waiters = [];
  proc.stdout.on("data", (d) => {
    out += d;
    for (const w of [...waiters]) if (w.test(out)) waiters.splice(waiters.indexOf(w), 1);
  });
  const expect = (re) =>
    new Promise((resolve, reject) => {
      const w = { test: (t) => (re.test(t) ? (resolve(t.match(re)), true) : false) };
      if (!w.test(out)) waiters.push(w);
      proc.on("exit", (code) => reject(new Error(`stub exited with ${code}`)));
    });
  return {
    proc,
    port: expect(/PORT (\d+)/).then((m) => Number(m[1])),
    send: async (line) => {
      proc.stdin.write(`${line}\n`);
      await expect(new RegExp(`OK ${line}`));
    },
    authorizeCount: async () => {
      const before = out.length;
      proc.stdin.write("authorize-count\n");
      for (;;) {
        const m = out.slice(before).match(/OK authorize-count (\d+)/);
        if (m) return Number(m[1]);
        await new Promise((r) => proc.stdout.once("data", r));
      }
    },
  };
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "vantrel-mail-"));
  stub = startStub();
  const port = await stub.port;
  app = await startHeadless(home, {
    VANTREL_SECRET_STORE: "memory",
    VANTREL_ENDPOINT_GOOGLE: `http://127.0.0.1:${port}`,
    AGENT_GOOGLE_CLIENT_ID: "google-client",
    AGENT_GOOGLE_CLIENT_SECRET: "google-secret",
    AGENT_MICROSOFT_CLIENT_ID: "",
  });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(app.url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  await page.click(".vt-rail-item[data-view=settings]");
});

after(async () => {
  await browser?.close();
  if (app) await stopProcess(app.proc);
  stub?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("connects Google, cancels a waiting sign-in and disconnects", async () => {
  const card = page.locator("[data-section=mail]");
  await card.getByRole("heading", { name: "Mail and calendar" }).waitFor();
  await card.getByText("This button is not available in this build yet.").waitFor();
  assert.equal(await card.getByRole("button", { name: "Connect Microsoft" }).isDisabled(), true);

  await card.getByRole("button", { name: "Connect Google" }).click();
  await page.getByText("Connected owner@example.test").waitFor({ timeout: 30_000 });
  const row = card.locator("li[data-account]");
  await row.getByText("owner@example.test", { exact: true }).waitFor();
  await row.getByText("Google", { exact: true }).waitFor();
  await card.screenshot({ path: join("e2e", "out", "mail-accounts.png") }).catch(() => {});

  // While the browser step waits the button is Cancel; cancelling shows no error.
  await stub.send("silent on");
  await card.getByRole("button", { name: "Connect Google" }).click();
  await card.getByRole("button", { name: "Cancel" }).waitFor();
  // The browser was sent to the provider: the sign-in waits for its callback now.
  while ((await stub.authorizeCount()) < 2) await new Promise((r) => setTimeout(r, 50));
  await card.getByRole("button", { name: "Cancel" }).click();
  await card.getByRole("button", { name: "Connect Google" }).waitFor();
  assert.equal(await card.getByRole("button", { name: "Connect Google" }).isEnabled(), true);
  assert.equal(await page.locator(".vt-toast-error").count(), 0);
  await stub.send("silent off");

  await row.getByRole("button", { name: "Disconnect" }).click();
  const asked = await answerConfirm(page);
  await row.waitFor({ state: "detached" });
  assert.equal(asked, "Disconnect owner@example.test? Bots and kits that use it stop until you connect again.");
  const status = await page.evaluate(() => window.__vantrel.invoke("mail_accounts_status", {}));
  assert.deepEqual(status, { accounts: [], available: ["google"] });
});
