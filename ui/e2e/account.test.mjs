// Signing in to the Quorvane account in Chromium against the real `vantrel --headless`,
// whose account service is the stub of tests/peers (STUB_ACCOUNT_SERVER): Ada's picture is
// at an address that cannot be reached, and the cloud model route charges what the test sets.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, outDir, startHeadless, stopProcess } from "./harness.mjs";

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

const dialog = () => page.getByRole("dialog", { name: "Sign in" });
const control = (path, body) => fetch(`${stub.url}/__stub/${path}`, { method: "POST", body: JSON.stringify(body) });
const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  stub = await startStub();
  await control("auth", { thumbnail: "https://127.0.0.1:1/avatars/ada.png" });
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  run = await startHeadless(home, { QUORVANE_API_URL: `${stub.url}//`, VANTREL_SECRET_STORE: "memory" });
  mkdirSync(outDir, { recursive: true });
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

it("a wrong password keeps the dialog and the e-mail; the right one signs in and Settings shows the credits", async () => {
  await page.click(".vt-rail-item[data-view=settings]");
  const card = page.locator("[data-section=account]");
  await card.getByRole("button", { name: "Sign in" }).click();
  const email = dialog().getByLabel("Email");
  const password = dialog().getByLabel("Password");
  const submit = dialog().getByRole("button", { name: "Sign in", exact: true });
  assert.equal(await submit.isDisabled(), true);

  await email.fill("ada@example.com");
  await password.fill("pw-wrong");
  await password.press("Enter");
  await page.getByText("Wrong email or password.").waitFor();
  assert.equal(await email.inputValue(), "ada@example.com");
  assert.equal(await dialog().count(), 1);

  await password.fill(" pw-right ");
  await submit.click();
  await dialog().waitFor({ state: "detached" });
  await card.getByText("Signed in as ada@example.com").waitFor();
  await card.getByText("12.35 credits").waitFor();
});

it("the rail's account button shows Ada's initial when her picture cannot be loaded", async () => {
  const button = page.getByRole("button", { name: "Account" });
  await page.waitForFunction(() => document.querySelector(".vt-account")?.textContent === "A");
  assert.equal(await button.locator("img").count(), 0);
  await page.screenshot({ path: join(outDir, "account-rail-initial.png") });
});

it("Credits this session follow the conversation shown", async () => {
  await invoke("agent_save", { id: null, input: { name: "Cloudy", priority: ["quorvane"] } });
  await page.reload();
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
  await page.click(".vt-rail-item[data-view=chat]");
  const chat = page.locator('[data-screen="chat"]');
  const ask = async (prompt, charged, shown) => {
    await control("auth", { creditsCharged: charged });
    await page.locator(".sp-new").click();
    await chat.locator(".ch-new-title").waitFor();
    await chat.locator(".cp-box").fill(prompt);
    await chat.locator(".cp-box").press("Enter");
    await chat.locator('[data-kind="usage"]', { hasText: `${shown} credits` }).waitFor({ timeout: 30_000 });
  };
  await ask("First question", 1230, "1.23");
  await ask("Second question", 5680, "5.68");
  const credits = chat.locator(".dp-amount");
  await credits.filter({ hasText: "5.68" }).waitFor();
  await page.locator(".vt-session", { hasText: "First question" }).click();
  await chat.locator('[data-kind="user"]', { hasText: "First question" }).waitFor();
  await credits.filter({ hasText: "1.23" }).waitFor();
  await page.screenshot({ path: join(outDir, "account-credits-first.png") });
  await page.locator(".vt-session", { hasText: "Second question" }).click();
  await credits.filter({ hasText: "5.68" }).waitFor();
  assert.equal(await credits.count(), 1);
  await page.click(".vt-rail-item[data-view=settings]");
});

it("sign-out clears the card back to the sign-in button", async () => {
  const card = page.locator("[data-section=account]");
  await card.getByRole("button", { name: "Sign out" }).click();
  await card.getByRole("button", { name: "Sign in" }).waitFor();
  assert.equal(await page.evaluate(() => window.__vantrel.invoke("auth_restore", {})), null);
});

it("while a browser sign-in waits the dialog says so; closing it cancels the sign-in", async () => {
  const calls = [];
  let cancelSent;
  const cancelled = new Promise((r) => (cancelSent = r));
  // The browser never comes back: the page's provider sign-in stays unanswered.
  await page.route("**/__shell/invoke", (route) => {
    const body = JSON.parse(route.request().postData() ?? "{}");
    calls.push(body.cmd);
    if (body.cmd === "auth_provider_login") return;
    if (body.cmd === "auth_provider_cancel") cancelSent();
    return route.continue();
  });
  const card = page.locator("[data-section=account]");
  await card.getByRole("button", { name: "Sign in" }).click();
  await dialog().getByRole("button", { name: "Continue with Google" }).click();
  await dialog().getByText("Finish signing in in your browser…").waitFor();
  await dialog().getByRole("button", { name: "Cancel" }).waitFor();
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  await cancelled;
  assert.ok(calls.includes("auth_provider_login"));
  await page.unroute("**/__shell/invoke");
});
