// The page in a browser tab against the real `vantrel --headless`: what goes through the
// window's dialogs and opener works here too (files through the browser's own input, a
// typed folder, new tabs for addresses), and a program that was killed or started again is
// said plainly. The agent's "ollama" engine is the stub model server; Telegram is the chat
// platforms' stub. (A saved copy is in cloud.test, a provider's sign-in in account.test.)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { deflateSync } from "node:zlib";
import { after, before, it } from "node:test";
import { answerConfirm, openBrowser, portFile, quietPort, startHeadless, startModelStub, stopProcess } from "./harness.mjs";

const GUIDE = "https://docs.claude.com/en/docs/overview";
const ANSWER = `See [the guide](${GUIDE}) for the details.`;
const TOKEN = "123456:ABC-def_ghi";

let model;
let chat;
let home;
let env;
let run;
let browser;
let page;
let port;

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
const chatScreen = () => page.locator('[data-screen="chat"]');
const box = () => chatScreen().locator(".cp-box");
const shots = process.env.E2E_SHOTS;

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  model = await startModelStub({
    ollamaTags: ["stub"],
    openai: {
      id: "c", object: "chat.completion", created: 1, model: "stub",
      choices: [{ index: 0, finish_reason: "stop", message: { role: "assistant", content: ANSWER } }],
      usage: { prompt_tokens: 5, completion_tokens: 9, total_tokens: 14 },
    },
    hold: "HOLD",
    holdAfter: 2,
  });
  chat = await startChatStub();
  home = mkdtempSync(join(tmpdir(), "vantrel-tab-"));
  mkdirSync(join(home, "proj"));
  // A port of its own, kept for the second start on the same data folder.
  port = await quietPort();
  mkdirSync(join(home, "data", "kr.quorvane.agent"), { recursive: true });
  writeFileSync(portFile(home), port + "\n");
  env = { VANTREL_SECRET_STORE: "memory", VANTREL_ENDPOINT_TELEGRAM: chat.base };
  run = await startHeadless(home, env);
  assert.equal(new URL(run.url).port, port);
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  const config = await invoke("config_get");
  await invoke("config_set", {
    config: { ...config, autoReflect: false, providers: { ollama: { model: "stub", baseUrl: `${model.base}/v1` } } },
  });
  await invoke("agent_save", { id: null, input: { name: "Ada", color: "teal", priority: ["ollama"] } });
  await page.reload();
  await box().waitFor({ timeout: 30_000 });
  await page.getByText("Ada answers with Ollama").waitFor({ timeout: 30_000 });
  // The pages a new tab opens are answered here: nothing leaves the machine.
  await browser.context.route(/^https:\/\/(docs\.claude\.com|t\.me)\//, (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<title>outside</title>" }),
  );
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  await model?.close();
  chat?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("the attach button takes files from the browser's own picker, and the message keeps their bytes", async () => {
  const chooser = page.waitForEvent("filechooser");
  await chatScreen().getByRole("button", { name: "Attach files" }).click();
  const picker = await chooser;
  assert.equal(picker.isMultiple(), true);
  await picker.setFiles([
    { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("tea at five\n") },
    { name: "plan ü.md", mimeType: "text/markdown", buffer: Buffer.from("# Plan\n") },
  ]);
  const files = chatScreen().getByRole("list", { name: "Attach files" });
  await files.getByText("notes.txt").waitFor();
  await files.getByText("plan ü.md").waitFor();
  // A file dropped on the page goes the same way (the browser does not open it in place).
  const kept = await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["dropped\n"], "dropped.txt", { type: "text/plain" }));
    return window.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  assert.equal(kept, false, "the browser's own handling of the drop is stopped");
  await files.getByText("dropped.txt").waitFor();

  await box().fill("Read these");
  await box().press("Enter");
  await chatScreen().locator('[data-kind="assistant"]').getByRole("link", { name: "the guide" }).waitFor({ timeout: 30_000 });
  const [session] = await invoke("sessions_list");
  const user = (await invoke("session_messages", { id: session.id })).find((m) => m.role === "user");
  const stored = user.payload.attachments;
  assert.deepEqual(stored.map((a) => a.name), ["notes.txt", "plan ü.md", "dropped.txt"]);
  assert.equal(readFileSync(stored[0].path, "utf8"), "tea at five\n");
  assert.equal(readFileSync(stored[1].path, "utf8"), "# Plan\n");
  assert.equal(readFileSync(stored[2].path, "utf8"), "dropped\n");
});

it("an answer's link opens in a new tab of the same browser", async () => {
  const popup = browser.context.waitForEvent("page");
  await chatScreen().locator('[data-kind="assistant"]').getByRole("link", { name: "the guide" }).click();
  const tab = await popup;
  await tab.waitForURL(GUIDE);
  assert.equal(await tab.evaluate(() => window.opener), null);
  await tab.close();
});

// A PNG of w x h random pixels, stored without compression: an image as large as its pixels.
function png(w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = randomBytes(h * (w * 3 + 1));
  for (let y = 0; y < h; y++) rows[y * (w * 3 + 1)] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows, { level: 0 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Four 9 MB images, picked with "Attach files" or dropped, and Enter pressed at once. Their
// pieces are held on the way to the back end until the held message has been looked at, so
// the Enter always comes while they are on their way.
for (const how of ["picked", "dropped"]) {
  it(`four 9 MB images ${how}: Enter at once holds the message until they are attached, and then it goes with all four`, async () => {
    const images = [1, 2, 3, 4].map((n) => {
      const file = join(home, `${how}-${n}.png`);
      writeFileSync(file, png(1750, 1750));
      return file;
    });
    let release;
    const gate = new Promise((r) => (release = r));
    await page.route("**/__shell/invoke", async (route) => {
      if ((route.request().postData() ?? "").includes('"cmd":"plugin:dialog|open"')) await gate;
      return route.continue();
    });
    const attach = chatScreen().getByRole("button", { name: "Attach files" });
    const send = chatScreen().getByRole("button", { name: "Send" });
    const prompt = `Look at these ${how} images`;
    try {
      await box().fill(prompt);
      if (how === "picked") {
        const chooser = page.waitForEvent("filechooser");
        await attach.click();
        await (await chooser).setFiles(images);
      } else {
        // The browser's own drop, with the files as a file input holds them.
        await page.evaluate(() => {
          const input = Object.assign(document.createElement("input"), { type: "file", multiple: true, id: "drop-source", hidden: true });
          document.body.appendChild(input);
        });
        await page.setInputFiles("#drop-source", images);
        await page.evaluate(() => {
          const input = document.getElementById("drop-source");
          const dt = new DataTransfer();
          for (const f of input.files) dt.items.add(f);
          input.remove();
          window.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
        });
      }
      await box().press("Enter");
      // On their way: the attach button spins and Send stays disabled; the text is kept.
      await attach.locator(".ch-spinner").waitFor();
      assert.equal(await attach.isDisabled(), true);
      assert.equal(await send.isDisabled(), true);
      await send.click({ force: true });
      await box().press("Enter");
      assert.equal(await box().inputValue(), prompt);
      if (shots) await page.screenshot({ path: join(shots, `tab-attaching-${how}.png`) });
    } finally {
      // The held pieces go on; every later call goes straight through.
      release();
      await page.unrouteAll({ behavior: "wait" });
    }
    const chips = chatScreen().getByRole("list", { name: "Attach files" }).locator(".cp-file");
    await chips.nth(3).waitFor({ timeout: 60_000 });
    await attach.locator(".ch-spinner").waitFor({ state: "detached" });
    assert.equal(await box().inputValue(), prompt, "nothing went while they were on their way");
    assert.deepEqual(await chips.locator(".cp-file-name").allTextContents(), images.map((f) => basename(f)));

    // The control: Enter once they show sends the text with all four.
    await box().press("Enter");
    await chatScreen().locator('[data-kind="user"] .ch-bubble', { hasText: prompt }).waitFor({ timeout: 30_000 });
    const [session] = await invoke("sessions_list");
    const mine = (await invoke("session_messages", { id: session.id })).filter((m) => m.role === "user" && m.content === prompt);
    assert.equal(mine.length, 1, "one message, sent once");
    const stored = mine[0].payload.attachments;
    assert.deepEqual(stored.map((a) => a.name), images.map((f) => basename(f)));
    for (const [i, a] of stored.entries()) assert.ok(readFileSync(a.path).equals(readFileSync(images[i])), `${a.name} arrived whole`);
    // The run ends before the next case: the composer shows Send again, not Stop.
    await send.waitFor({ timeout: 60_000 });
  });
}

it("the project folder is typed: a path that is no folder is said, a folder is taken", async () => {
  await chatScreen().locator(".ch-header .ch-chip").click();
  const dialog = page.getByRole("dialog", { name: "Choose a folder" });
  const path = dialog.getByLabel("Type the path of a folder on the computer where Vantrel runs.");
  await path.fill("/no/such/folder");
  await dialog.getByRole("button", { name: "Use this folder" }).click();
  await dialog.getByText("There is no folder at /no/such/folder.").waitFor();
  if (shots) await page.screenshot({ path: join(shots, "tab-folder.png") });
  await path.fill("~/proj/");
  await dialog.getByRole("button", { name: "Use this folder" }).click();
  await dialog.waitFor({ state: "detached" });
  await chatScreen().locator(".ch-header .ch-chip", { hasText: "proj" }).waitFor();
  const [session] = await invoke("sessions_list");
  assert.equal(session.workdir, join(home, "proj"));
});

it("Add documents takes files from the browser's picker into the agent's knowledge", async () => {
  // The agent's name in the details panel opens its editor.
  await page.locator(".dp-name", { hasText: "Ada" }).click();
  const editor = page.locator('[data-screen="agent"]');
  const chooser = page.waitForEvent("filechooser");
  await editor.getByRole("button", { name: "Add documents" }).click();
  await (await chooser).setFiles([{ name: "handbook.md", mimeType: "text/markdown", buffer: Buffer.from("Be kind.\n") }]);
  await page.getByText("Added 1 document(s)").waitFor();
  await editor.locator('[data-docs="knowledge"]').getByText("handbook.md").waitFor();
  const [agent] = await invoke("agents_list");
  const file = join(home, "data", "kr.quorvane.agent", "workspace", "agents", agent.id, "knowledge", "handbook.md");
  assert.equal(readFileSync(file, "utf8"), "Be kind.\n");
});

it("a file sent in several pieces arrives whole; picked twice for a new agent it is listed and kept once", async () => {
  const big = join(home, "f1.bin");
  const bytes = randomBytes(2 * 1_048_576 + 12_345);
  writeFileSync(big, bytes);
  const small = join(home, "f2.txt");
  writeFileSync(small, "second\n");
  await page.locator(".vt-strip-add").click();
  const editor = page.locator('[data-screen="agent"]');
  const knowledge = editor.locator('[data-docs="knowledge"]');
  const pick = async (files) => {
    const chooser = page.waitForEvent("filechooser");
    await editor.getByRole("button", { name: "Add documents" }).click();
    await (await chooser).setFiles(files);
  };
  await pick([big]);
  await knowledge.getByText("f1.bin").waitFor();
  // The second pick goes in order: once f2.txt shows, f1.bin has been handed over again.
  await pick([big, small]);
  await knowledge.getByText("f2.txt").waitFor();
  assert.deepEqual(await knowledge.locator(".vt-doc-name").allTextContents(), ["f1.bin", "f2.txt"]);
  await editor.locator(".vt-agent-name").fill("Bea");
  await editor.getByRole("button", { name: "Create agent" }).click();
  await page.getByText("Created Bea").waitFor();
  const bea = (await invoke("agents_list")).find((a) => a.name === "Bea");
  const docs = await invoke("agent_docs", { id: bea.id });
  assert.deepEqual(docs.knowledge.map((d) => d.name).sort(), ["f1.bin", "f2.txt"]);
  const folder = join(home, "data", "kr.quorvane.agent", "workspace", "agents", bea.id);
  assert.ok(readFileSync(join(folder, "knowledge", "f1.bin")).equals(bytes), "the bytes arrived as they were");
});

it("Open folder, with nothing here to show a folder in, says where the folder is", async () => {
  await page.locator(".vt-strip-tile", { hasText: "Bea" }).dblclick();
  const editor = page.locator('[data-screen="agent"]');
  await editor.getByRole("button", { name: "Open folder" }).click();
  const bea = (await invoke("agents_list")).find((a) => a.name === "Bea");
  const folder = join(home, "data", "kr.quorvane.agent", "workspace", "agents", bea.id, "files");
  await page.locator(".vt-toast", { hasText: `The folder could not be opened here. It is at ${folder} on the computer where Vantrel runs.` }).waitFor();
  await editor.getByRole("button", { name: /Back/ }).click();
});

it("the editor's Back asks before a half-written agent goes; a rail click keeps it", async () => {
  const editor = page.locator('[data-screen="agent"]');
  const name = editor.getByLabel("Name");
  const instructions = editor.getByLabel("Instructions");
  await page.locator(".vt-strip-add").click();
  await name.fill("Cleo");
  await editor.getByLabel("What it is for").fill("Reads the mail first");
  await instructions.fill("Answer in one line.");
  await editor.getByRole("button", { name: /Back/ }).click();
  const dialog = page.getByRole("alertdialog");
  await dialog.getByText("Discard unsaved changes?").waitFor();
  if (shots) await page.screenshot({ path: join(shots, "agent-editor-back.png") });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await name.inputValue(), "Cleo");

  // Another view and back: Add shows the draft as it was left.
  await page.click(".vt-rail-item[data-view=skills]");
  await page.locator("[data-screen=skills]").waitFor();
  await page.click(".vt-rail-item[data-view=chat]");
  await page.locator(".vt-strip-add").click();
  assert.equal(await name.inputValue(), "Cleo");
  assert.equal(await instructions.inputValue(), "Answer in one line.");

  // Discarded, it is gone: Add shows an empty form, which Back leaves without a question.
  await editor.getByRole("button", { name: /Back/ }).click();
  assert.equal(await answerConfirm(page), "Discard unsaved changes?");
  await box().waitFor();
  await page.locator(".vt-strip-add").click();
  assert.equal(await name.inputValue(), "");
  assert.equal(await instructions.inputValue(), "");
  await editor.getByRole("button", { name: /Back/ }).click();
  await box().waitFor();
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  assert.ok(!(await invoke("agents_list")).some((a) => a.name === "Cleo"));
});

it("Back with a half-written skill asks before leaving; with nothing unsaved it just goes", async () => {
  await page.click(".vt-rail-item[data-view=skills]");
  await page.locator("[data-screen=skills]").getByRole("button", { name: "New skill" }).click();
  const name = page.getByRole("textbox", { name: "Skill name" });
  await name.fill("weekly-review");
  const asked = page.waitForEvent("dialog");
  await page.evaluate(() => history.back());
  const dialog = await asked;
  assert.equal(dialog.type(), "beforeunload");
  await dialog.dismiss();
  // Stayed: the skill is still being written.
  assert.equal(await name.inputValue(), "weekly-review");
  assert.equal(new URL(page.url()).origin, new URL(run.url).origin);
  // Given up in the page's own way, nothing is unsaved: Back leaves without a question.
  await page.locator(".sk-editor-bar").getByRole("button", { name: "Cancel" }).click();
  await answerConfirm(page);
  let questions = 0;
  const count = () => questions++;
  page.on("dialog", count);
  await page.goBack();
  assert.equal(page.url(), "about:blank");
  await page.goForward();
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  page.off("dialog", count);
  assert.equal(questions, 0);
  await box().waitFor({ timeout: 30_000 });
});

it("Open BotFather opens Telegram's page in a new tab", async () => {
  await page.click(".vt-rail-item[data-view=bots]");
  const popup = browser.context.waitForEvent("page");
  await page.locator("[data-screen=bots]").getByRole("button", { name: "Open BotFather" }).click();
  const tab = await popup;
  await tab.waitForURL("https://t.me/BotFather");
  await tab.close();
});

it("kill -9: within 5 s the tab says Vantrel is not running and shows nothing as running; what was typed stays", async () => {
  await invoke("bot_set_token", { platform: "telegram", token: TOKEN });
  await invoke("bot_start", { platform: "telegram" });
  await page.click(".vt-rail-item[data-view=chat]");
  await page.getByText("Telegram bot running").waitFor({ timeout: 30_000 });
  await box().fill("HOLD on");
  await box().press("Enter");
  const working = chatScreen().locator('[data-kind="working"]');
  await working.getByText("Ada is working").waitFor({ timeout: 30_000 });
  await page.getByText("1 running", { exact: true }).first().waitFor();
  await page.getByText("Answering", { exact: true }).first().waitFor();
  await box().fill("half a thought");

  const killed = Date.now();
  run.proc.kill("SIGKILL");
  // The connection line itself: calls cut off by the end may raise toasts with the same words.
  const line = page.locator('.vt-link-line[role="alert"]').filter({ hasText: "Vantrel is not running" });
  await line.waitFor({ timeout: 5_000 });
  assert.ok(Date.now() - killed < 5_000, `said after ${Date.now() - killed} ms`);
  await line.getByText("What you typed stays only in this tab: copy what you need from here into the new one.", { exact: false }).waitFor();
  // Laid out above the conversation's header, not over it.
  const [lineBox, headerBox] = [await line.boundingBox(), await chatScreen().locator(".ch-header").boundingBox()];
  assert.ok(lineBox.y + lineBox.height <= headerBox.y, `the line ends at ${lineBox.y + lineBox.height}, the header starts at ${headerBox.y}`);
  await working.waitFor({ state: "detached" });
  for (const text of ["1 running", "Answering", "Telegram bot running"])
    assert.equal(await page.getByText(text, { exact: true }).count(), 0, text);
  assert.equal(await box().inputValue(), "half a thought");
  if (shots) await page.screenshot({ path: join(shots, "tab-not-running.png") });

  // A send says why it cannot go, and the text stays where it was typed.
  await box().press("Enter");
  await page.locator(".vt-toast", { hasText: "Vantrel is not running. Start it again" }).waitFor();
  assert.equal(await box().inputValue(), "half a thought");
});

it("after a restart on the same data folder the tab says a new address was printed where Vantrel was started", async () => {
  await new Promise((r) => (run.proc.exitCode !== null || run.proc.signalCode !== null ? r() : run.proc.once("exit", r)));
  run = await startHeadless(home, env);
  assert.equal(new URL(run.url).port, port, "the same address, with a new key");
  // The connection line itself: calls cut off by the end may raise toasts with the same words.
  const line = page.locator('.vt-link-line[role="alert"]').filter({ hasText: "Vantrel was started again" });
  await line.waitFor({ timeout: 10_000 });
  await line.getByText("A new address was printed where Vantrel was started", { exact: false }).waitFor();
  if (shots) await page.screenshot({ path: join(shots, "tab-restarted.png") });
  // The new address opens the page again; in this tab it first asks, for what was typed here.
  page.once("dialog", (d) => void (d.type() === "beforeunload" ? d.accept() : d.dismiss()));
  const asked = page.waitForEvent("dialog");
  await page.goto(run.url);
  assert.equal((await asked).type(), "beforeunload");
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  assert.equal(await page.getByRole("alert").filter({ hasText: "Vantrel" }).count(), 0);
});
