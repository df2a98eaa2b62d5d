// The chat screen on the fake bridge: mentions, attachments from the dialog, drops and the
// clipboard, the queue of a running conversation, the drafts across views and conversations,
// the length limit, rewind's confirmation, approvals and the running panel.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { answerConfirm, bootAnswers, fakeBridge, openBrowser, servePage } from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await servePage();
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const NOW = Date.parse("2026-03-02T10:00:00Z");
const { engines_status: _unknownReadiness, ...boot } = bootAnswers;
const answers = {
  ...boot,
  agents_list: [
    { id: "ann", name: "Ann", color: "teal", priority: ["ollama"] },
    { id: "annm", name: "Ann Marie", color: "rose", priority: ["ollama"] },
  ],
  sessions_list: [{ id: "s1", title: "Garden", agentId: "ann", permissionMode: "acceptEdits", engine: "ollama" }],
  session_messages: [
    { id: 1, role: "user", content: "Plan the beds", payload: null, createdAt: NOW, agentId: null },
    { id: 2, role: "assistant", content: "Sure.", payload: null, createdAt: NOW, agentId: "ann" },
  ],
  run_send: null,
  session_update: { id: "s1", title: "Garden", agentId: "ann", permissionMode: "auto", engine: "ollama" },
  approval_answer: false,
  "plugin:dialog|open": Array.from({ length: 8 }, (_, i) => `/home/u/f${i}.txt`),
};

// attachments_add and attachments_paste answer records of what they were given.
const storedCopies = () => {
  const invoke = window.__vantrel.invoke;
  window.__vantrel.invoke = (cmd, args) => {
    if (cmd === "attachments_add") {
      window.__calls.push({ cmd, args });
      return Promise.resolve(args.paths.map((p) => ({ name: p.split("/").pop(), path: `/data/att/${p.split("/").pop()}`, size: 10, image: null })));
    }
    if (cmd === "attachments_paste") {
      window.__calls.push({ cmd, args });
      return Promise.resolve({ name: args.name, path: `/data/att/${args.name}`, size: 4, image: "image/png" });
    }
    return invoke(cmd, args);
  };
};

async function open({ clock, table = answers } = {}) {
  const page = await browser.context.newPage();
  if (clock) await page.clock.install({ time: NOW });
  await page.addInitScript(fakeBridge(table));
  await page.addInitScript(storedCopies);
  await page.addInitScript(() => localStorage.clear());
  await page.goto(server.url);
  await page.locator('[data-screen="chat"] .cp-box').waitFor();
  return page;
}

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const emit = (page, event) => page.evaluate((e) => window.__emit("agent-event", { sessionId: "s1", agentId: "ann", event: e }), event);
const toast = (page, text) => page.locator(".vt-toast-text", { hasText: text }).waitFor();

async function openSession(page) {
  await page.locator(".vt-session", { hasText: "Garden" }).click();
  await page.locator('[data-kind="assistant"]', { hasText: "Sure." }).waitFor();
}

it("mentions decide who is addressed, and a completed mention lets Enter send", async () => {
  const page = await open();
  await openSession(page);
  const box = page.locator(".cp-box");
  const cases = [
    ["@Ann hello", ["ann"]],
    ["@Ann Marie, hi", ["annm"]],
    ["mail a@Ann now", []],
  ];
  for (const [i, [text, agents]] of cases.entries()) {
    await box.fill(text);
    assert.equal(await page.locator(".cp-mentions").count(), 0, `no list open for ${text}`);
    await box.press("Enter");
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === "run_send").length === n, i + 1);
    const sent = (await calls(page, "run_send"))[i];
    assert.deepEqual([sent.prompt, sent.agents], [text, agents]);
    await emit(page, { type: "finished", status: "done" });
  }
  // Typing a mention opens the list; taking an entry completes the name.
  await box.fill("");
  await box.pressSequentially("@an");
  const list = page.getByRole("listbox", { name: "Agents" });
  assert.deepEqual(await list.getByRole("option").allTextContents(), ["Ann", "Ann Marie", "+ Create a new agent"]);
  await box.press("ArrowDown");
  await box.press("Enter");
  assert.equal(await box.inputValue(), "@Ann Marie ");
  // A key that comes once the list is drawn but before the browser paints it still moves
  // the highlight: the list's reset to its first entry is not undone after the key.
  const picked = await page.evaluate(async () => {
    const el = document.querySelector(".cp-box");
    const tick = () => new Promise((r) => queueMicrotask(r));
    const key = (k) => el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    el.focus();
    el.value = "@an";
    el.setSelectionRange(3, 3);
    el.dispatchEvent(new InputEvent("input", { bubbles: true }));
    await tick();
    key("ArrowDown");
    await tick();
    key("Enter");
    await tick();
    return el.value;
  });
  assert.equal(picked, "@Ann Marie ");
  await page.close();
});

it("attachments keep to ten, from the dialog, a drop and the clipboard", async () => {
  const page = await open();
  await page.getByRole("button", { name: "Attach files" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".cp-file").length === 8);
  await page.evaluate(() =>
    window.__emit("drag-drop", { type: "drop", paths: ["/d/1", "/d/2", "/d/3", "/d/4", "/d/5"] }),
  );
  await toast(page, "You can attach up to 10 files to one message");
  await page.waitForFunction(() => document.querySelectorAll(".cp-file").length === 10);
  assert.deepEqual((await calls(page, "attachments_add")).at(-1).paths, ["/d/1", "/d/2"]);
  assert.equal(await page.getByRole("button", { name: "Attach files" }).isDisabled(), true);

  // Remove one; a pasted screenshot the clipboard calls image.png gets a name of its own.
  await page.getByRole("button", { name: "Remove f0.txt" }).click();
  await page.locator(".cp-box").evaluate((el) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], "image.png", { type: "image/png" }));
    el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => document.querySelectorAll(".cp-file").length === 10);
  const pasted = (await calls(page, "attachments_paste"))[0];
  assert.match(pasted.name, /^pasted-\d+-1\.png$/);
  assert.equal(pasted.data, "iVBORw==");
  await page.close();
});

it("while the task runs messages queue; done sends the first, a stop pauses the rest", async () => {
  const page = await open();
  await openSession(page);
  await emit(page, { type: "started" });
  const box = page.locator(".cp-box");
  assert.equal(await box.getAttribute("placeholder"), "Add a message. It sends when this task finishes");
  for (const text of ["first", "second"]) {
    await box.fill(text);
    assert.equal(await page.getByRole("button", { name: "Queue message" }).count(), 1);
    await box.press("Enter");
  }
  const queue = page.getByRole("region", { name: "Queued messages" });
  await queue.getByText("2 queued, sends when this task finishes").waitFor();
  assert.deepEqual(await calls(page, "run_send"), []);

  await emit(page, { type: "finished", status: "done" });
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "run_send"));
  assert.deepEqual((await calls(page, "run_send")).map((a) => a.prompt), ["first"]);
  await queue.getByText("1 queued, sends when this task finishes").waitFor();

  await emit(page, { type: "finished", status: "cancelled" });
  await queue.getByText("Paused because the task stopped").waitFor();
  assert.equal((await calls(page, "run_send")).length, 1);
  await queue.getByRole("button", { name: "Send now" }).click();
  await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === "run_send").length === 2);
  await page.close();
});

it("a mode change of a running conversation tells when it applies", async () => {
  const page = await open();
  await openSession(page);
  await emit(page, { type: "started" });
  const picker = page.getByRole("button", { name: "Default permissions" });
  assert.equal(await picker.textContent(), "Auto-edit files");
  await picker.click();
  await page.getByRole("menuitem", { name: "Run everything automatically" }).click();
  await toast(page, "Applied. The running task follows it from its next step");
  assert.deepEqual(await calls(page, "session_update"), [{ id: "s1", input: { permissionMode: "auto" } }]);
  assert.equal(await picker.textContent(), "Fully automatic");
  await page.close();
});

it("a failed send puts the text and the files back", async () => {
  const { run_send: _refused, ...table } = answers;
  const page = await open({ table });
  await openSession(page);
  await page.getByRole("button", { name: "Attach files" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".cp-file").length === 8);
  await page.locator(".cp-box").fill("keep me");
  await page.locator(".cp-box").press("Enter");
  await toast(page, "Command run_send not found");
  assert.equal(await page.locator(".cp-box").inputValue(), "keep me");
  assert.equal(await page.locator(".cp-file").count(), 8);
  await page.close();
});

it("typed text survives a visit to another view", async () => {
  const page = await open();
  await page.locator(".cp-box").fill("half a thought");
  await page.click(".vt-rail-item[data-view=memory]");
  await page.locator('[data-screen="memory"]').waitFor();
  await page.click(".vt-rail-item[data-view=chat]");
  assert.equal(await page.locator(".cp-box").inputValue(), "half a thought");
  await page.close();
});

it("each conversation keeps its own draft; an over-long message is refused and kept", async () => {
  const page = await open({
    table: {
      ...answers,
      sessions_list: [...answers.sessions_list, { id: "s2", title: "Taxes", agentId: "annm", permissionMode: "acceptEdits", engine: "ollama" }],
    },
  });
  const box = page.locator(".cp-box");
  const go = async (title) => {
    await page.locator(".vt-session", { hasText: title }).click();
    await page.locator('[data-kind="assistant"]', { hasText: "Sure." }).waitFor();
  };
  await go("Garden");
  await box.fill("for Ann");
  await go("Taxes");
  assert.equal(await box.inputValue(), "");
  await box.fill("for Ann Marie");
  await go("Garden");
  assert.equal(await box.inputValue(), "for Ann");
  await go("Taxes");
  assert.equal(await box.inputValue(), "for Ann Marie");

  const long = "x".repeat(100_001);
  await box.fill(long);
  await box.press("Enter");
  await toast(page, "Message is too long (max 100,000 characters)");
  assert.equal((await box.inputValue()).length, long.length);
  assert.deepEqual(await calls(page, "run_send"), []);
  await page.close();
});

it("a new conversation's draft belongs to the agent it is for, and is sent to that agent", async () => {
  const page = await open({
    table: { ...answers, session_create: { id: "s3", title: "", agentId: "ann", permissionMode: "acceptEdits", engine: "ollama" } },
  });
  const box = page.locator(".cp-box");
  const to = (name) => page.getByRole("radiogroup", { name: "To" }).getByRole("radio", { name, exact: true });
  await box.fill("for Ann");
  await to("Ann Marie").click();
  await page.waitForFunction(() => document.querySelector(".cp-box").placeholder.includes("Ann Marie"));
  assert.equal(await box.inputValue(), "");
  await box.fill("for Ann Marie");
  await to("Ann").click();
  await page.waitForFunction(() => document.querySelector(".cp-box").value === "for Ann");
  await box.press("Enter");
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "run_send"));
  assert.deepEqual(await calls(page, "session_create"), [{ input: { agentId: "ann" } }]);
  assert.equal((await calls(page, "run_send"))[0].prompt, "for Ann");
  // Ann Marie's new conversation still holds hers.
  await page.locator(".sp-new").click();
  await to("Ann Marie").click();
  await page.waitForFunction(() => document.querySelector(".cp-box").value === "for Ann Marie");
  await page.close();
});

it("rewind asks in the page's own dialog and puts the message back in the box", async () => {
  const page = await open({ table: { ...answers, session_rewind: { prompt: "Plan the beds", files: { restored: [], skipped: [] } } } });
  await openSession(page);
  const rewind = page.locator('[data-kind="user"]').getByRole("button", { name: "Roll back to here" });
  await page.locator('[data-kind="user"]').hover();
  await rewind.click();
  assert.match(await answerConfirm(page, false), /^Roll back to this message\?/);
  assert.deepEqual(await calls(page, "session_rewind"), []);
  await page.locator('[data-kind="user"]').hover();
  await rewind.click();
  await answerConfirm(page);
  await page.waitForFunction(() => document.querySelector(".cp-box")?.value === "Plan the beds");
  assert.deepEqual(await calls(page, "session_rewind"), [{ id: "s1", messageId: 1 }]);
  await page.close();
});

it("a notice says what failed: each engine's reason, a refused message's own text", async () => {
  const page = await open();
  await openSession(page);
  const reason = "Ann: No engine could answer (anthropic: the API key was refused (HTTP 401): invalid x-api-key)";
  await emit(page, { type: "started" });
  await emit(page, { type: "notice", code: "NO_ENGINE_READY", message: reason });
  const failed = page.locator('[data-kind="notice"][data-code="NO_ENGINE_READY"]');
  await failed.getByText("None of this agent's engines could answer. Check its engine priority.").waitFor();
  assert.equal(await failed.locator(".ch-raw").textContent(), reason);
  await emit(page, { type: "notice", code: "VALIDATION_ERROR", message: "Message is too long (max 100,000 characters)" });
  const refused = page.locator('[data-kind="notice"][data-code="VALIDATION_ERROR"]');
  assert.equal(await refused.locator(".ch-pre").textContent(), "Message is too long (max 100,000 characters)");
  await page.close();
});

it("an approval waits for its resolution event, and a late answer is told", async () => {
  const page = await open();
  await openSession(page);
  await emit(page, { type: "started" });
  await emit(page, { type: "approval", approvalId: "ap-1", tool: "shell", summary: "rm -rf build/" });
  const card = page.locator('[data-kind="approval"]');
  await card.getByText("Approval needed").waitFor();
  assert.equal(await card.locator(".ch-approval-summary").textContent(), "rm -rf build/");
  await card.getByRole("button", { name: "Approve" }).click();
  await toast(page, "That request is no longer waiting.");
  assert.deepEqual(await calls(page, "approval_answer"), [{ approvalId: "ap-1", approved: true }]);
  assert.equal(await card.getByRole("button").count(), 2, "the card waits for the event");

  await emit(page, { type: "approvalResolved", approvalId: "ap-1", approved: true });
  await card.getByText("Approved").waitFor();
  assert.equal(await card.getByRole("button").count(), 0);
  await page.close();
});

it("a turn silent for 91 s reads as stalled in the running panel", async () => {
  const page = await open({ clock: true });
  await openSession(page);
  // The turn's last sign of life is when "started" arrives; the page's clock then stands
  // at exactly 91 s later, however slowly the machine ran in between. Its timers keep
  // running, so the panel's once-a-second tick reads the new time (a paused clock would
  // leave the panel showing whatever its last tick before the pause read).
  const startedAt = await page.evaluate(() => {
    window.__emit("agent-event", { sessionId: "s1", agentId: "ann", event: { type: "started" } });
    return Date.now();
  });
  await page.locator(".cp-status .rn-chip", { hasText: "1 running" }).click();
  const panel = page.getByRole("dialog", { name: "Running" });
  await panel.getByText("Waiting for the model").waitFor();
  await page.clock.setFixedTime(startedAt + 91_000);
  // When the stalled line does not show, the panel as it stands and the page's clock say why.
  await panel
    .getByText("No response for 1m 31s")
    .waitFor()
    .catch(async (e) => {
      const clock = await page.evaluate(() => Date.now());
      console.log(`running panel: ${JSON.stringify(await panel.innerText())}; clock: started + ${clock - startedAt} ms`);
      throw e;
    });
  await page.clock.resume();
  await emit(page, { type: "textDelta", delta: "back" });
  await panel.getByText("Waiting for the model").waitFor();
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });
  await page.close();
});

it("an attached image that cannot be read, or is read but does not decode, shows the file icon", async () => {
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const image = (name) => ({ name, path: `/data/att/${name}`, size: 10, image: "image/png" });
  const page = await open({
    table: {
      ...answers,
      session_messages: [
        { id: 1, role: "user", content: "Look", createdAt: NOW, agentId: null,
          payload: { attachments: [image("good.png"), image("garbled.png"), image("gone.png")] } },
      ],
    },
  });
  await page.evaluate((data) => {
    const invoke = window.__vantrel.invoke;
    const read = { "/data/att/good.png": `data:image/png;base64,${data}`, "/data/att/garbled.png": "data:image/png;base64,AAAA" };
    window.__vantrel.invoke = (cmd, args) =>
      cmd === "media_read" ? (read[args.path] ? Promise.resolve(read[args.path]) : Promise.reject({ code: "NOT_FOUND", message: "gone" })) : invoke(cmd, args);
  }, png);
  await page.locator(".vt-session", { hasText: "Garden" }).click();
  const thumb = (name) => page.locator(`[data-kind="user"] .ch-thumb[title="/data/att/${name}"]`);
  await thumb("good.png").locator("img").waitFor();
  assert.ok(await thumb("good.png").locator("img").evaluate((img) => img.complete && img.naturalWidth === 1));
  for (const name of ["garbled.png", "gone.png"]) {
    await thumb(name).locator("svg").waitFor();
    assert.equal(await thumb(name).locator("img").count(), 0, name);
  }
  await page.close();
});

it("a chat of 20 images reads their previews six at a time, in the order shown", async () => {
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const image = (i) => ({ name: `p${i}.png`, path: `/data/att/p${i}.png`, size: 25 << 20, image: "image/png" });
  const message = (id, from) => ({
    id, role: "user", content: `Photos ${id}`, createdAt: NOW, agentId: null,
    payload: { attachments: Array.from({ length: 10 }, (_, i) => image(from + i)) },
  });
  const page = await open({ table: { ...answers, session_messages: [message(1, 0), message(2, 10)] } });
  // Every read is held until the test lets it answer.
  await page.evaluate((data) => {
    const invoke = window.__vantrel.invoke;
    window.__reads = { running: 0, most: 0, asked: [], held: [] };
    window.__vantrel.invoke = (cmd, args) => {
      if (cmd !== "media_read") return invoke(cmd, args);
      const r = window.__reads;
      r.running++;
      r.most = Math.max(r.most, r.running);
      r.asked.push(args.path);
      return new Promise((resolve) => r.held.push(() => { r.running--; resolve(`data:image/png;base64,${data}`); }));
    };
  }, png);
  await page.locator(".vt-session", { hasText: "Garden" }).click();
  for (let i = 0; i < 20; i++) {
    await page.waitForFunction(() => window.__reads.held.length > 0);
    await page.evaluate(() => window.__reads.held.shift()());
  }
  await page.waitForFunction(() => document.querySelectorAll('[data-kind="user"] .ch-thumb img').length === 20);
  const reads = await page.evaluate(() => window.__reads);
  assert.equal(reads.most, 6);
  assert.deepEqual(reads.asked, Array.from({ length: 20 }, (_, i) => `/data/att/p${i}.png`));
  await page.close();
});

it("a conversation whose messages are slow to come shows as loading, never as a new one", async () => {
  const page = await open({ table: { ...answers, session_messages: { held: true, value: answers.session_messages } } });
  // Whatever the chat shows for the conversation once it is open, the new-conversation
  // screen is not among it.
  await page.evaluate(() => {
    window.__sawNew = false;
    new MutationObserver(() => {
      const open = document.querySelector('[data-screen="chat"] .ch-title')?.textContent === "Garden";
      if (open && document.querySelector('[data-screen="chat"] .ch-new-title')) window.__sawNew = true;
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  await page.locator(".vt-session", { hasText: "Garden" }).click();
  const loading = page.locator('[data-screen="chat"] [role="status"]', { hasText: "Loading…" });
  await loading.waitFor();
  assert.equal(await page.locator(".ch-title").textContent(), "Garden");
  // Nothing to show details of yet.
  assert.equal(await page.getByRole("button", { name: /details$/ }).count(), 0);
  await page.evaluate(() => window.__release("session_messages"));
  await page.locator('[data-kind="assistant"]', { hasText: "Sure." }).waitFor();
  assert.equal(await loading.count(), 0);
  assert.equal(await page.evaluate(() => window.__sawNew), false);

  await page.close();

  // A read that fails leaves the conversation empty as it is known, with the error told.
  const failed = await open({ table: { ...answers, session_messages: { rejected: { code: "INTERNAL", message: "disk I/O error", status: 500 } } } });
  await failed.locator(".vt-session", { hasText: "Garden" }).click();
  await toast(failed, "disk I/O error");
  await failed.locator(".ch-new-title").waitFor();
  assert.equal(await failed.locator('[data-screen="chat"] [role="status"]').count(), 0);
  await failed.close();
});
