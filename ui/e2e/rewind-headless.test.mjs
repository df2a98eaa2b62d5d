// Rolling a conversation back on the real page of the real `vantrel --headless`, its agent on
// provider "ollama" pointed at the stub model server (a process speaking the OpenAI chat wire
// format): a turn deletes a folder of 1,200 files, of which the turn's checkpoint keeps 500.
// The toasts count what came back and what was left, as the files on disk do.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { answerConfirm, completion, openOllamaChat, outDir, startHeadless, startModelStub, stopProcess } from "./harness.mjs";

const FILES = 1200;
const KEPT = 500;

let stub;
let home;
let folder;
let app;
let browser;
let page;

const chat = () => page.locator('[data-screen="chat"]');
const filesLeft = () => (existsSync(folder) ? readdirSync(folder, { recursive: true }).filter((n) => n.endsWith(".js")).length : 0);

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built vantrel binary");
  assert.ok(process.env.STUB_MODEL_SERVER && existsSync(process.env.STUB_MODEL_SERVER), "STUB_MODEL_SERVER must name the stub server");
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  folder = join(home, "work", "node_modules");
  for (let i = 0; i < FILES; ++i) {
    const dir = join(folder, `pkg${Math.floor(i / 100)}`);
    if (i % 100 === 0) mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `index${i % 100}.js`), `module.exports = ${i};\n`);
  }
  const deleteCall = {
    id: "call_1",
    type: "function",
    function: { name: "delete_path", arguments: JSON.stringify({ path: folder, recursive: true }) },
  };
  stub = await startModelStub({
    openai: completion("Done."),
    replies: [{ when: "CLEAN", openai: completion("Deleting the modules.", { tool_calls: [deleteCall] }) }],
    models: ["stub"],
    ollamaTags: ["stub"],
  });
  app = await startHeadless(home);
  mkdirSync(outDir, { recursive: true });
  ({ browser, page } = await openOllamaChat(app, stub, { permissionMode: "auto", workdir: join(home, "work") }));
});

after(async () => {
  await browser?.close();
  if (app) await stopProcess(app.proc);
  await stub?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("the rewind's toasts count the files it put back and the files it left", async () => {
  await page.locator(".sp-new").click();
  await chat().locator(".ch-new-title").waitFor();
  await chat().locator(".cp-box").fill("CLEAN the modules");
  await chat().locator(".cp-box").press("Enter");
  await chat().locator('[data-kind="assistant"]', { hasText: "Done." }).waitFor({ timeout: 60_000 });
  await chat().locator(".cp-send.is-stop").waitFor({ state: "detached", timeout: 30_000 });
  assert.equal(filesLeft(), 0);

  const user = chat().locator('[data-kind="user"]');
  await user.hover();
  await user.getByRole("button", { name: "Roll back to here" }).click();
  await answerConfirm(page);
  const restored = page.locator(".vt-toast-text", { hasText: /^Restored \d+ files$/ });
  const left = page.locator(".vt-toast-text", { hasText: /^Left \d+ files as they are/ });
  await restored.waitFor({ timeout: 60_000 });
  await left.waitFor();
  await page.screenshot({ path: join(outDir, "rewind-headless-toasts.png") });

  const back = filesLeft();
  assert.equal(back, KEPT);
  assert.equal(await restored.textContent(), `Restored ${back} files`);
  const text = await left.textContent();
  const m = /^Left (\d+) files as they are because they changed afterwards or could not be restored: (.+) and (\d+) more$/.exec(text);
  assert.ok(m, text);
  assert.equal(Number(m[1]), FILES - back);
  assert.equal(m[2].split(", ").length, 3);
  assert.equal(Number(m[3]), FILES - back - 3);
});
