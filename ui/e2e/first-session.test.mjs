// A new user's first minutes against the real `vantrel --headless`: the first agent made on
// the Welcome screen with its engine connected in the editor (the stub model server of
// tests/peers answering as Anthropic), a chat with it, the services banner once signed in at
// the account stub, and Korean text drawn in the sans face. Screenshots of each step go to
// e2e/out/first-session-*.png.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, outDir, startHeadless, startModelStub, stopProcess } from "./harness.mjs";

const ANSWER = "Hello, I am Ada.";
const scenario = {
  anthropic: {
    id: "msg_1",
    type: "message",
    role: "assistant",
    model: "stub",
    content: [{ type: "text", text: ANSWER }],
    stop_reason: "end_turn",
    usage: { input_tokens: 10, output_tokens: 5 },
  },
};

let model;
let account;
let home;
let app;
let browser;
let page;
let step = 0;

async function startAccountStub() {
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
    proc.on("exit", (code) => reject(new Error(`account stub exited with ${code}: ${out}`)));
  });
  return { proc, url: `http://127.0.0.1:${port}` };
}

const shot = (name) => page.screenshot({ path: join(outDir, `first-session-${String(++step).padStart(2, "0")}-${name}.png`) });
const editor = () => page.locator("[data-screen=agent]");
const entry = () => editor().locator(".vt-engine[data-engine=anthropic]");

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  assert.ok(process.env.STUB_MODEL_SERVER && existsSync(process.env.STUB_MODEL_SERVER), "STUB_MODEL_SERVER must name the stub");
  mkdirSync(outDir, { recursive: true });
  model = await startModelStub(scenario);
  account = await startAccountStub();
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  app = await startHeadless(home, {
    VANTREL_SECRET_STORE: "memory",
    VANTREL_ENDPOINT_ANTHROPIC: model.base,
    QUORVANE_API_URL: `${account.url}//`,
  });
  browser = await openBrowser({ reducedMotion: "reduce" });
  page = await browser.context.newPage();
  await page.goto(app.url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
});

after(async () => {
  await browser?.close();
  if (app) await stopProcess(app.proc);
  await model?.close();
  account?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("the first agent is made with its engine connected in the editor, and it answers", async () => {
  const advanced = page.getByRole("button", { name: "Set it up myself" });
  await advanced.waitFor({ timeout: 20_000 });
  await shot("welcome");
  await advanced.click();
  await editor().waitFor();
  await editor().getByLabel("Name").fill("Ada");
  await editor().getByLabel("Instructions").fill("Answer in one sentence.");
  await editor().locator(".vt-pill[data-engine=anthropic]").click();
  const key = entry().getByLabel("API key");
  await key.waitFor();
  await shot("engine-open");

  // A look at Settings and back: the half-made agent is as it was left.
  await page.click(".vt-rail-item[data-view=settings]");
  await page.locator("[data-screen=settings]").waitFor();
  await page.click(".vt-rail-item[data-view=chat]");
  await key.waitFor();
  assert.equal(await editor().getByLabel("Name").inputValue(), "Ada");
  assert.equal(await editor().getByLabel("Instructions").inputValue(), "Answer in one sentence.");
  await shot("back-from-settings");

  await key.fill("sk-ant-first-session");
  await entry().getByRole("button", { name: "Save" }).click();
  await entry().getByText("Connected. You can start a conversation.").waitFor({ timeout: 20_000 });
  await entry().locator(".vt-engine-status").getByText("Ready").waitFor();
  await shot("engine-ready");

  await editor().getByRole("button", { name: "Create agent" }).click();
  const chat = page.locator('[data-screen="chat"]');
  const box = chat.locator(".cp-box");
  await box.waitFor({ timeout: 20_000 });
  await page.locator(".vt-strip-tile[data-agent]", { hasText: "Ada" }).waitFor();
  await box.fill("Who are you?");
  await box.press("Enter");
  await chat.locator('[data-kind="assistant"]').getByText(ANSWER).waitFor({ timeout: 30_000 });
  await chat.locator('[data-kind="working"]').waitFor({ state: "detached", timeout: 30_000 });
  await shot("first-answer");
  const agents = await page.evaluate(() => window.__vantrel.invoke("agents_list", {}));
  assert.deepEqual(
    agents.map((a) => [a.name, a.instructions, a.priority]),
    [["Ada", "Answer in one sentence.", ["anthropic"]]],
  );
});

it("signed in without the connector, a new chat asks to connect Quorvane services", async () => {
  await page.click(".vt-rail-item[data-view=settings]");
  const card = page.locator("[data-section=account]");
  await card.getByRole("button", { name: "Sign in" }).click();
  const dialog = page.getByRole("dialog", { name: "Sign in" });
  await dialog.getByLabel("Email").fill("ada@example.com");
  await dialog.getByLabel("Password").fill(" pw-right "); // the stub's password, spaces included
  await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  await card.getByText("Signed in as ada@example.com").waitFor();

  await page.click(".vt-rail-item[data-view=chat]");
  await page.locator(".sp-new").click();
  const banner = page.locator('[data-screen="chat"] [data-testid=services-banner]');
  await banner.getByText("Connect Quorvane services").waitFor({ timeout: 20_000 });
  await banner.getByRole("button", { name: "Connect" }).waitFor();
  await shot("services-banner");
});

it("in Korean, Settings draws Hangul in the sans face, not boxes", async () => {
  await page.click(".vt-rail-item[data-view=settings]");
  await page.locator("[data-section=appearance]").getByLabel("Language").selectOption("ko");
  await page.waitForFunction(() => document.documentElement.lang === "ko");
  await page.locator(".vt-rail-item[data-view=settings]", { hasText: "설정" }).waitFor();
  await shot("settings-korean");
  // Hangul in the body's font stack against characters no font has (drawn as boxes).
  const same = await page.evaluate(() => {
    const font = `16px ${getComputedStyle(document.body).fontFamily}`;
    const draw = (text) => {
      const c = document.createElement("canvas");
      c.width = 120;
      c.height = 30;
      const g = c.getContext("2d");
      g.font = font;
      g.fillText(text, 2, 22);
      return c.toDataURL();
    };
    return [draw("설정"), draw("\u{E000}\u{E000}"), draw("한국"), draw("\u{E001}\u{E001}")];
  });
  assert.equal(same[1], same[3], "the missing-glyph boxes look alike");
  assert.notEqual(same[0], same[2], "two Hangul words are drawn differently");
  assert.notEqual(same[0], same[1], "Hangul is not drawn as boxes");
});
