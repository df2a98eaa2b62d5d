// Conversations opened again in Chromium against the real `vantrel --headless`, the agent on
// the local "ollama" provider played by the stub model server: one whose last prompt holds
// pictures lands at its end with each picture in its room from the start (a tall PNG, a
// JPEG that its EXIF turns upright, six at once), and the sessions row of an agent with a
// right-to-left name keeps its time after the name.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { completion, openOllamaChat, outDir, startHeadless, startModelStub, stopProcess, until } from "./harness.mjs";

const LONG = Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of the first answer.`).join("\n\n");
const RTL_NAME = "Scout 🦊 مساعد";

let stub;
let home;
let app;
let browser;
let page;

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const chat = () => page.locator('[data-screen="chat"]');

// A JPEG stored lying on its side, with the EXIF orientation (6: turn a quarter clockwise)
// that makes it stand: browsers draw it tall.
function turnedJpeg(file) {
  execFileSync("convert", ["-size", "900x600", "gradient:teal-navy", file]);
  const jpeg = readFileSync(file);
  const ifd = Buffer.alloc(2 + 12 + 4);
  ifd.writeUInt16LE(1, 0);
  ifd.writeUInt16LE(0x0112, 2);
  ifd.writeUInt16LE(3, 4);
  ifd.writeUInt32LE(1, 6);
  ifd.writeUInt16LE(6, 10);
  const tiff = Buffer.concat([Buffer.from("II"), Buffer.from([42, 0, 8, 0, 0, 0]), ifd]);
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
  writeFileSync(file, Buffer.concat([jpeg.subarray(0, 2), head, body, jpeg.subarray(2)]));
}

// A conversation of two turns, the second with these pictures; answers its id.
async function conversation(first, pictures) {
  const agentId = (await invoke("agents_list"))[0].id;
  const { id } = await invoke("session_create", { input: { agentId } });
  const turn = async (prompt, attachments) => {
    await invoke("run_send", { sessionId: id, prompt, attachments });
    await until(async () => (await invoke("session_messages", { id })).some((m) => m.role === "assistant" && m.content === (attachments.length ? "Nice pictures." : LONG)), 60_000);
    await until(async () => !(await invoke("run_list")).includes(id), 30_000);
  };
  await turn(first, []);
  await turn("What do you see?", await invoke("attachments_add", { paths: pictures }));
  return id;
}

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built vantrel binary");
  assert.ok(process.env.STUB_MODEL_SERVER && existsSync(process.env.STUB_MODEL_SERVER), "STUB_MODEL_SERVER must name the stub server");
  stub = await startModelStub({ openai: completion("Nice pictures."), replies: [{ when: "First", openai: completion(LONG) }], models: ["stub"], ollamaTags: ["stub"] });
  home = mkdtempSync(join(tmpdir(), "vantrel-pictures-"));
  app = await startHeadless(home);
  mkdirSync(outDir, { recursive: true });
  ({ browser, page } = await openOllamaChat(app, stub));
  const config = await invoke("config_get");
  await invoke("config_set", { config: { ...config, autoReflect: false } });
});

after(async () => {
  await browser?.close();
  if (app) await stopProcess(app.proc);
  await stub?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("a conversation whose last prompt has pictures opens at its end, each picture in its room before it loads", async () => {
  const pics = join(home, "pictures");
  mkdirSync(pics);
  const tall = join(pics, "tall.png");
  execFileSync("convert", ["-size", "600x900", "gradient:orange-purple", tall]);
  const turned = join(pics, "turned.jpg");
  turnedJpeg(turned);
  const six = Array.from({ length: 6 }, (_, i) => {
    const f = join(pics, `six${i}.png`);
    execFileSync("convert", ["-size", `${400 + 50 * i}x300`, "xc:steelblue", f]);
    return f;
  });
  const cases = [
    { name: "a tall picture", id: await conversation("First: a tall one", [tall]), box: [171, 256] },
    { name: "a picture its EXIF turns upright", id: await conversation("First: a turned one", [turned]), box: [171, 256] },
    { name: "six pictures", id: await conversation("First: six of them", six), box: [112, 112] },
  ];

  await page.reload();
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  for (const c of cases) {
    // Each picture's box as it is first laid out: pictures come later, each from its own
    // read of the file.
    await page.evaluate(() => {
      window.__firstBoxes = [];
      new MutationObserver(() => {
        for (const e of document.querySelectorAll('[data-kind="user"] .ch-thumb:not([data-seen])')) {
          e.dataset.seen = "1";
          const r = e.getBoundingClientRect();
          window.__firstBoxes.push({ path: e.title, size: [r.width, r.height], loaded: !!e.querySelector("img") });
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.locator(`[data-session-id="${c.id}"] .sp-open`).click();
    const thumbs = chat().locator('[data-kind="user"]').last().locator(".ch-thumb");
    await thumbs.first().waitFor();
    await page.waitForFunction(() => {
      const users = document.querySelectorAll('[data-screen="chat"] [data-kind="user"]');
      const imgs = [...(users[users.length - 1]?.querySelectorAll(".ch-thumb img") ?? [])];
      return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
    }, null, { timeout: 30_000 });
    const first = await page.evaluate(() => window.__firstBoxes);
    const paths = await thumbs.evaluateAll((els) => els.map((e) => e.title));
    const before = paths.map((p) => first.find((b) => b.path === p));
    const after = await thumbs.evaluateAll((els) => els.map((e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height]));
    const drawn = await thumbs.locator("img").evaluateAll((els) => els.map((e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height]));
    for (const [i, [w, h]] of after.entries()) {
      assert.ok(Math.abs(w - c.box[0]) <= 1 && Math.abs(h - c.box[1]) <= 1, `${c.name}: box ${w}x${h}`);
      assert.ok(Math.abs(drawn[i][0] - w) <= 1 && Math.abs(drawn[i][1] - h) <= 1, `${c.name}: picture drawn ${drawn[i]} in ${w}x${h}`);
      assert.ok(before[i] && !before[i].loaded, `${c.name}: laid out before its picture came`);
      assert.deepEqual(before[i].size.map(Math.round), [w, h].map(Math.round), `${c.name}: the room before it loaded`);
    }
    // The end of the conversation and its last answer are in view above the composer.
    const view = await page.evaluate(() => {
      const log = document.querySelector('.ch-transcript[role="log"]');
      const box = log.getBoundingClientRect();
      const last = [...log.querySelectorAll('[data-kind="assistant"]')].at(-1).getBoundingClientRect();
      const end = log.querySelector(".ch-anchor").getBoundingClientRect();
      const composer = document.querySelector(".cp").getBoundingClientRect();
      return { scrolls: log.scrollHeight > log.clientHeight, last: [last.top, last.bottom], end: end.bottom, box: [box.top, box.bottom], composer: composer.top };
    });
    assert.ok(view.scrolls, `${c.name}: the conversation is longer than the view`);
    assert.ok(view.last[0] >= view.box[0] && view.last[1] <= view.box[1] + 1 && view.last[1] <= view.composer, `${c.name}: ${JSON.stringify(view)}`);
    assert.ok(view.end <= view.box[1] + 1, `${c.name}: the end is in view: ${JSON.stringify(view)}`);
    await page.screenshot({ path: join(outDir, `pictures-${cases.indexOf(c)}.png`) });
  }
});

// The union of the boxes of a text within an element, across its text nodes.
function boxOf(el, text) {
  const nodes = [];
  const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let all = "";
  while (walk.nextNode()) {
    nodes.push([walk.currentNode, all.length]);
    all += walk.currentNode.textContent;
  }
  const from = all.indexOf(text);
  if (from < 0) return null;
  const to = from + text.length;
  const rects = [];
  for (const [node, at] of nodes) {
    const a = Math.max(from, at);
    const b = Math.min(to, at + node.textContent.length);
    if (a >= b) continue;
    const r = document.createRange();
    r.setStart(node, a - at);
    r.setEnd(node, b - at);
    rects.push(...r.getClientRects());
  }
  return { left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)), pieces: rects.length };
}

it("the sessions row of an agent with a right-to-left name keeps its time after the name", async () => {
  const [agent] = await invoke("agents_list");
  await invoke("agent_save", { id: agent.id, input: { name: RTL_NAME, priority: ["ollama"] } });
  await page.reload();
  const row = page.locator(".sp-row").first();
  await row.locator(".sp-detail", { hasText: "مساعد" }).waitFor({ timeout: 30_000 });
  const detail = await row.locator(".sp-detail").textContent();
  const time = detail.split(" · ")[1];
  assert.match(time, /^\d\d:\d\d [AP]M$/, detail);
  const [name, when] = await row.locator(".sp-detail").evaluate((el, [n, t, fn]) => {
    const box = new Function(`return ${fn}`)();
    return [box(el, n), box(el, t)];
  }, [RTL_NAME, time, boxOf.toString()]);
  // The time reads as one piece, wholly to the right of the whole name.
  assert.ok(when.left >= name.right - 0.5, `time ${JSON.stringify(when)} after the name ${JSON.stringify(name)}`);
  assert.ok(when.right - when.left < 80, `the time in one piece: ${JSON.stringify(when)}`);
  await row.screenshot({ path: join(outDir, "pictures-rtl-row.png") });
});
