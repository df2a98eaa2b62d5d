import { beforeEach, describe, expect, it } from "vitest";
import { app, appStore, initialAppState, resetAppForTests, transcriptOf } from "../src/state/app";
import { update, updateStore } from "../src/state/update";
import { toastStore } from "../src/lib/toast";
import { flush, installFakeBridge } from "./fake-bridge";

const agents = [{ id: "A", name: "Ada" }, { id: "B", name: "Bo" }];
const sessions = [{ id: "s1", title: "One", agentId: "B" }];
const bootAnswers = () => ({
  app_info: { version: "1.0.15", os: "linux", dataDir: "/d", workspace: "/w" },
  config_get: { defaultEngine: "claude-code" },
  sessions_list: sessions,
  run_list: ["s9", "s9"],
  secret_status: { "anthropic-api-key": true },
  agents_list: agents,
  engines_status: {},
  auth_restore: null,
  session_messages: [],
});

let fake: ReturnType<typeof installFakeBridge>;
const toastTexts = () => toastStore.get().toasts.map((t) => t.text);

beforeEach(() => {
  resetAppForTests();
  toastStore.set({ toasts: [] });
  fake = installFakeBridge(bootAnswers());
});

describe("boot", () => {
  it("subscribes first, then loads everything in one update", async () => {
    const seen: boolean[] = [];
    const un = appStore.subscribe((s) => seen.push(s.ready));
    await app.boot();
    un();
    expect(fake.listening("agent-event")).toBe(1);
    expect(fake.listening("auth-expired")).toBe(1);
    expect(fake.cmds()).toEqual([
      "app_info", "config_get", "sessions_list", "run_list", "secret_status", "agents_list",
      "engines_status", "auth_restore", "engines_status",
    ]);
    const s = appStore.get();
    expect(seen[0]).toBe(true); // the six results and ready arrive together
    expect([s.agentId, s.running, s.sessions.length]).toEqual(["A", ["s9"], 1]);
  });

  // One failed load must not drop the other five: Settings needs the record most when
  // something else is broken.
  it.each([
    ["app_info", "info"],
    ["config_get", "config"],
    ["sessions_list", "sessions"],
    ["run_list", "running"],
    ["secret_status", "secrets"],
    ["agents_list", "agents"],
  ] as const)("a failing %s keeps every other load, shows its error and ends ready", async (cmd, field) => {
    fake.answers[cmd] = () => Promise.reject({ code: "INTERNAL", message: "disk I/O error", status: 500, details: null });
    await app.boot();
    const s = appStore.get();
    const initial = initialAppState();
    expect(s.ready).toBe(true);
    for (const f of ["info", "config", "sessions", "running", "secrets", "agents"] as const) {
      if (f === field) expect(s[f], f).toEqual(initial[f]);
      else expect(s[f], f).not.toEqual(initial[f]);
    }
    expect(toastTexts()).toEqual(["disk I/O error"]);
  });

  it("two failing loads show two errors", async () => {
    delete fake.answers.run_list;
    delete fake.answers.agents_list;
    await app.boot();
    expect(toastTexts()).toEqual(["Command run_list not found", "Command agents_list not found"]);
    expect([appStore.get().ready, appStore.get().agentId, appStore.get().config]).toEqual([true, null, { defaultEngine: "claude-code" }]);
  });

  it("a second boot does not subscribe again", async () => {
    await app.boot();
    await app.boot();
    expect(fake.listening("agent-event")).toBe(1);
  });

  it("an expired sign-in clears the user with a notice", async () => {
    fake.answers.auth_restore = { id: "u", email: "e@x" };
    fake.answers.account_summary = { remaining: 1000 };
    await app.boot();
    expect(appStore.get().account).toEqual({ remaining: 1000 });
    expect(fake.cmds()).toContain("connector_status");
    fake.emit("auth-expired", null);
    expect([appStore.get().user, appStore.get().account, appStore.get().connector]).toEqual([null, null, null]);
    expect(toastTexts()).toEqual(["Your Quorvane session expired. Sign in again to use credits."]);
  });
});

describe("runs and queue", () => {
  const ev = (sessionId: string, event: Record<string, unknown>) => ({ sessionId, agentId: "A", event });

  beforeEach(async () => {
    await app.boot();
    await app.openSession("s1");
    fake.calls.length = 0;
  });

  // A rewind past a big delete answers the files it named and the folder whose files it
  // only counted: the toast counts them all and names the first few.
  it("a rewind's toast counts the files of a counted folder", async () => {
    fake.answers.session_rewind = {
      prompt: "clean up",
      files: {
        restored: ["/w/a.js"],
        skipped: [
          ["/w/m/x.js", "too large to keep a copy"],
          ["/w/m/y.js", "too large to keep a copy"],
          ["/w/m/z.js", "too large to keep a copy"],
          ["/w/m/q.js", "too large to keep a copy"],
          ["/w/m", "more than 500 files in this turn (99490 more files in this folder)"],
        ],
      },
    };
    await app.rewindTo("s1", 7);
    expect(toastTexts()).toEqual([
      "Restored 1 files",
      "Left 99494 files as they are because they changed afterwards or could not be restored: x.js, y.js, z.js and 99491 more",
    ]);
  });

  it("opening a session takes its agent", () => {
    expect([appStore.get().activeId, appStore.get().agentId]).toEqual(["s1", "B"]);
  });

  it("a failed dispatch leaves running and shows the error", async () => {
    expect(await app.send("hi")).toBe(false);
    expect(appStore.get().running).toEqual(["s9"]);
    expect(toastTexts()).toEqual(["Command run_send not found"]);
  });

  it("done sends the first queued message; error keeps the queue", async () => {
    fake.answers.run_send = null;
    app.enqueue("first");
    app.enqueue("second");
    fake.emit("agent-event", ev("s1", { type: "started" }));
    fake.emit("agent-event", ev("s1", { type: "finished", status: "error" }));
    await flush();
    expect(fake.cmds()).not.toContain("run_send");
    expect(appStore.get().queued.s1!.map((q) => q.prompt)).toEqual(["first", "second"]);

    fake.emit("agent-event", ev("s1", { type: "started" }));
    fake.emit("agent-event", ev("s1", { type: "finished", status: "done" }));
    await flush();
    await flush();
    expect(fake.calls.filter((c) => c.cmd === "run_send").map((c) => c.args.prompt)).toEqual(["first"]);
    expect(appStore.get().queued.s1!.map((q) => q.prompt)).toEqual(["second"]);
    expect(appStore.get().running).toContain("s1");
  });

  it("a queued message whose dispatch fails goes back to the front", async () => {
    app.enqueue("first");
    app.enqueue("second");
    await app.sendQueued("s1");
    expect(appStore.get().queued.s1!.map((q) => q.prompt)).toEqual(["first", "second"]);
  });

  it("refresh is ignored while running and loads messages otherwise", async () => {
    fake.emit("agent-event", ev("s1", { type: "started" }));
    await flush();
    fake.calls.length = 0;
    fake.emit("agent-event", ev("s1", { type: "refresh" }));
    expect(fake.cmds()).toEqual([]);
    fake.emit("agent-event", ev("s1", { type: "finished", status: "cancelled" }));
    await flush();
    fake.calls.length = 0;
    const seq = appStore.get().seq;
    fake.emit("agent-event", ev("s1", { type: "refresh" }));
    expect(fake.cmds()).toEqual(["session_messages"]);
    expect(appStore.get().seq).toBe(seq);
  });

  it("live items follow the run and are cleared after the reload that ends it", async () => {
    fake.emit("agent-event", ev("s1", { type: "started" }));
    fake.emit("agent-event", ev("s1", { type: "textDelta", delta: "Hi" }));
    fake.emit("agent-event", ev("s1", { type: "usage", inputTokens: 3, outputTokens: 4, credits: 0, costUsd: 0 }));
    expect(appStore.get().live.s1).toEqual([{ kind: "assistant", id: "live-2", text: "Hi", streaming: true }]);
    expect(appStore.get().usage.s1!.outputTokens).toBe(4);
    fake.emit("agent-event", ev("s1", { type: "finished", status: "done" }));
    await flush();
    expect(appStore.get().live.s1).toEqual([]);
  });

  it("a finished reply is on screen once in every change, also when the read sent at its start answers last", async () => {
    const held: ((messages: unknown) => void)[] = [];
    fake.answers.session_messages = () => new Promise((r) => held.push(r));
    const replies = () => {
      const s = appStore.get();
      return [...(s.stored.s1 ?? []), ...(s.live.s1 ?? [])].filter((x) => x.kind === "assistant" && x.text === "Hello").length;
    };
    const seen: number[] = [];
    const stop = appStore.subscribe(() => seen.push(replies()));
    fake.emit("agent-event", ev("s1", { type: "started" }));
    fake.emit("agent-event", ev("s1", { type: "textDelta", delta: "Hello" }));
    fake.emit("agent-event", ev("s1", { type: "finished", status: "done" }));
    expect(held.length).toBe(2);
    const question = { id: 1, role: "user", content: "Hi", payload: null, createdAt: 1, agentId: null };
    const reply = { id: 2, role: "assistant", content: "Hello", payload: null, createdAt: 2, agentId: "A" };
    held[1]!([question, reply]);
    await flush();
    held[0]!([question]);
    await flush();
    stop();
    expect(Math.max(...seen)).toBe(1);
    expect(replies()).toBe(1);
  });

  it("a read while a turn is live shows its notice, words and tool call once, before and after it ends", async () => {
    const rows = [
      { id: 1, role: "user", content: "Hi", payload: null, createdAt: 1, agentId: null },
      { id: 2, role: "notice", content: "Ada is using ollama", payload: { code: "ENGINE_FALLBACK" }, createdAt: 2, agentId: "A" },
      { id: 3, role: "assistant", content: "Calling shell.", payload: { blocks: [{ t: "tool_use", id: "c1", name: "shell", input: { command: "ls" } }] }, createdAt: 3, agentId: "A" },
      { id: 4, role: "tool", content: "", payload: { blocks: [{ t: "tool_result", id: "c1", content: "a.txt" }] }, createdAt: 4, agentId: "A" },
    ];
    fake.answers.session_messages = rows.slice(0, 1);
    fake.emit("agent-event", ev("s1", { type: "started" }));
    fake.emit("agent-event", ev("s1", { type: "notice", code: "ENGINE_FALLBACK", message: "Ada is using ollama" }));
    fake.emit("agent-event", ev("s1", { type: "speaker", agentId: "A" }));
    fake.emit("agent-event", ev("s1", { type: "text", text: "Calling shell." }));
    fake.emit("agent-event", ev("s1", { type: "toolStart", id: "c1", name: "shell", summary: "ls" }));
    fake.emit("agent-event", ev("s1", { type: "toolEnd", id: "c1", output: "a.txt" }));
    await flush();
    const shown = () => transcriptOf(appStore.get(), "s1").map((x) => x.kind);
    const live = ["user", "notice", "speaker", "assistant", "tool"];
    expect(shown()).toEqual(live);
    // A read while it runs (the conversation opened again) finds the rows stored so far.
    fake.answers.session_messages = rows;
    await app.openSession("s1");
    expect(shown()).toEqual(live);
    fake.emit("agent-event", ev("s1", { type: "finished", status: "done" }));
    await flush();
    expect(shown()).toEqual(["user", "speaker", "notice", "assistant", "tool"]);
    expect(appStore.get().liveTurns).toEqual({});
  });

  // The event stream was cut while s1's turn ended and s9's goes on: the reload after it
  // shows s1's reply as stored, s9 keeps its live words, and the selected agent stays.
  it("a resync after lost events shows a turn that ended meanwhile as stored", async () => {
    fake.emit("agent-event", ev("s1", { type: "started" }));
    fake.emit("agent-event", ev("s1", { type: "textDelta", delta: "Hel" }));
    fake.emit("agent-event", ev("s9", { type: "started" }));
    fake.emit("agent-event", ev("s9", { type: "textDelta", delta: "Still" }));
    await flush();
    expect(appStore.get().agentId).toBe("B");
    const reply = { id: 2, role: "assistant", content: "Hello", payload: null, createdAt: 2, agentId: "A" };
    fake.answers.session_messages = [reply];
    fake.answers.run_list = ["s9"];
    await app.resync();
    await flush();
    const s = appStore.get();
    expect(s.running).toEqual(["s9"]);
    const words = (id: string) => transcriptOf(s, id).flatMap((x) => (x.kind === "assistant" ? [x.text] : []));
    expect(words("s1")).toEqual(["Hello"]);
    expect(words("s9")).toEqual(["Still"]);
    expect(s.agentId).toBe("B");
  });

  it("a run refused before it started keeps its notice on screen after the reload", async () => {
    // The back end stores nothing for a refused message: the notice is all there is.
    fake.emit("agent-event", ev("s1", { type: "notice", code: "VALIDATION_ERROR", message: "Message is too long (max 100,000 characters)" }));
    fake.emit("agent-event", ev("s1", { type: "finished", status: "error" }));
    await flush();
    expect(appStore.get().live.s1!.map((x) => x.kind)).toEqual(["notice"]);
    // A run that started has its notices stored: the reload shows them.
    fake.emit("agent-event", ev("s1", { type: "started" }));
    fake.emit("agent-event", ev("s1", { type: "notice", code: "NO_ENGINE_READY", message: "x" }));
    fake.emit("agent-event", ev("s1", { type: "finished", status: "error" }));
    await flush();
    expect(appStore.get().live.s1).toEqual([]);
  });

  it("each conversation keeps its own draft; an emptied one and a deleted session's go", async () => {
    app.setDraft("s1", { text: "for Bo", attachments: [] });
    app.setDraft("", { text: "a new one", attachments: [] });
    expect(appStore.get().drafts).toEqual({ s1: { text: "for Bo", attachments: [] }, "": { text: "a new one", attachments: [] } });
    app.setDraft("", { text: "", attachments: [] });
    fake.answers.session_delete = null;
    await app.deleteSession("s1");
    expect(appStore.get().drafts).toEqual({});
  });

  it("a usage report without credits or cost keeps them absent, not zero", () => {
    fake.emit("agent-event", ev("s1", { type: "usage", inputTokens: 12, outputTokens: 34, credits: null, costUsd: null }));
    expect(appStore.get().usage.s1).toEqual({ inputTokens: 12, outputTokens: 34, credits: null, costUsd: null });
    fake.emit("agent-event", ev("s1", { type: "usage", inputTokens: 1, outputTokens: 2, credits: 1234 }));
    expect(appStore.get().usage.s1).toEqual({ inputTokens: 1, outputTokens: 2, credits: 1234, costUsd: null });
  });

  it("selecting another agent clears the open session", () => {
    app.selectAgent("A");
    expect([appStore.get().activeId, appStore.get().view, appStore.get().agentId]).toEqual([null, "chat", "A"]);
  });

  it("an unanswered approval reads as no longer waiting", async () => {
    fake.answers.approval_answer = false;
    await app.answerApproval("ap", true);
    delete fake.answers.approval_answer;
    await app.answerApproval("ap", true);
    expect(toastTexts()).toEqual(["That request is no longer waiting.", "That request is no longer waiting."]);
  });
});

describe("settings and agents", () => {
  it("saveConfig without a loaded record calls nothing", async () => {
    expect(await app.saveConfig({ a: 1 })).toBeNull();
    expect(fake.calls).toEqual([]);
  });

  it("saveConfig lays the partial record over the loaded one", async () => {
    await app.boot();
    fake.answers.config_set = (a: Record<string, unknown>) => ({ ...(a.config as object), normalised: true });
    const saved = await app.saveConfig({ effort: "low" });
    expect(saved).toEqual({ defaultEngine: "claude-code", effort: "low", normalised: true });
    expect(appStore.get().config).toEqual(saved);
  });

  // A config_set that answers when the test says so, recording what each call sent.
  function heldConfigSet() {
    const sent: Record<string, unknown>[] = [];
    const pending: ((ok: boolean) => void)[] = [];
    fake.answers.config_set = (a: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        const config = a.config as Record<string, unknown>;
        sent.push(config);
        pending.push((ok) => (ok ? resolve({ ...config, stamp: sent.length }) : reject({ code: "INTERNAL", message: "locked" })));
      });
    return { sent, answer: async (ok = true) => { pending.shift()!(ok); await flush(); await flush(); } };
  }

  it("saves in flight run one after another, each over the record the last one returned", async () => {
    await app.boot();
    const cs = heldConfigSet();
    const first = app.saveConfig({ effort: "low" });
    const second = app.saveConfig({ closeToTray: false });
    await flush();
    expect(cs.sent).toHaveLength(1);
    await cs.answer();
    expect(cs.sent[1]).toEqual({ defaultEngine: "claude-code", effort: "low", stamp: 1, closeToTray: false });
    await cs.answer();
    expect(await first).toMatchObject({ effort: "low", stamp: 1 });
    expect(appStore.get().config).toEqual({ defaultEngine: "claude-code", effort: "low", closeToTray: false, stamp: 2 });
    expect(await second).toEqual(appStore.get().config);
  });

  it("a change given as a function reads the record as it stands when its save runs", async () => {
    await app.boot();
    const cs = heldConfigSet();
    const addProvider = (id: string, model: string) =>
      app.saveConfig((cur) => ({ providers: { ...(cur.providers as object), [id]: { model } } }));
    void addProvider("groq", "llama");
    const last = addProvider("ollama", "qwen");
    await flush();
    await cs.answer();
    await cs.answer();
    expect((await last)?.providers).toEqual({ groq: { model: "llama" }, ollama: { model: "qwen" } });
  });

  it("a failed save leaves the record, shows its error, and the next save still runs", async () => {
    await app.boot();
    const cs = heldConfigSet();
    const failed = app.saveConfig({ effort: "max" });
    const next = app.saveConfig({ closeToTray: false });
    await flush();
    await cs.answer(false);
    expect(await failed).toBeNull();
    expect(toastTexts()).toEqual(["locked"]);
    await cs.answer();
    expect(cs.sent[1]).toEqual({ defaultEngine: "claude-code", closeToTray: false });
    expect(await next).toMatchObject({ closeToTray: false });
  });

  it("a vanished selected agent falls back to the first", async () => {
    await app.boot();
    app.selectAgent("B");
    fake.answers.agents_list = [{ id: "C", name: "Cy" }];
    await app.refreshAgents();
    expect(appStore.get().agentId).toBe("C");
  });
});

describe("update store", () => {
  beforeEach(() => updateStore.set({ info: null, phase: "idle", percent: 0, off: false, blocked: null, downloadError: null }));

  it("an automatic update downloads with progress, then is ready", async () => {
    const info = { current: "1.0.15", latest: "1.0.16", available: true, automatic: true, ready: false };
    let finish: () => void = () => {};
    fake.answers.update_check = info;
    fake.answers.update_download = () => new Promise<null>((r) => (finish = () => r(null)));
    const p = update.check(true);
    await flush();
    expect(updateStore.get().phase).toBe("downloading");
    fake.emit("update-progress", { received: 50, total: 200 });
    expect(updateStore.get().percent).toBe(25);
    // a check during the download answers the current info without asking again
    expect(await update.check()).toEqual(info);
    expect(fake.cmds().filter((c) => c === "update_check")).toHaveLength(1);
    finish();
    await p;
    expect([updateStore.get().phase, updateStore.get().percent]).toEqual(["ready", 100]);
  });

  it("a failed check toasts only when not silent, with the back end's reason", async () => {
    fake.answers.update_check = () =>
      Promise.reject({ code: "UPDATE_CHECK_FAILED", message: "manifest HTTP 404 Not Found", status: 502, details: null });
    await update.check(true);
    expect(toastTexts()).toEqual([]);
    await update.check();
    expect(toastStore.get().toasts.map((x) => [x.text, x.description])).toEqual([
      ["Couldn't check for updates.", "manifest HTTP 404 Not Found"],
    ]);
    expect(updateStore.get().phase).toBe("idle");
  });

  it("a build whose updates are off is asked once and never again", async () => {
    fake.answers.update_check = () =>
      Promise.reject({ code: "UPDATES_OFF", message: "Updates are off in this build", status: 501, details: null });
    expect(await update.check()).toBeNull();
    expect(updateStore.get().off).toBe(true);
    expect(toastTexts()).toEqual([]);
    await update.check();
    await update.check(true);
    expect(fake.cmds().filter((c) => c === "update_check")).toHaveLength(1);
  });

  it("a packaged install keeps the release it cannot download as blocked, with the reason", async () => {
    fake.answers.update_check = { current: "1.0.15", latest: "1.0.16", available: true, automatic: true, ready: false };
    fake.answers.update_download = () =>
      Promise.reject({ code: "UPDATE_NOT_IN_PLACE", message: "Cannot write to the program folder /usr/lib/vantrel: Permission denied.", status: 409, details: null });
    await update.check(true);
    expect(updateStore.get()).toMatchObject({
      phase: "idle",
      blocked: "Cannot write to the program folder /usr/lib/vantrel: Permission denied.",
    });
  });

  it("a download that fails keeps its reason until the next check downloads again", async () => {
    fake.answers.update_check = { current: "1.0.15", latest: "1.0.16", available: true, automatic: true, ready: false };
    fake.answers.update_download = () =>
      Promise.reject({ code: "UPDATE_VERIFY_FAILED", message: "The downloaded file did not match the release", status: 502, details: null });
    await update.check(true);
    expect(updateStore.get()).toMatchObject({ phase: "idle", blocked: null, downloadError: "The downloaded file did not match the release." });
    fake.answers.update_download = () => Promise.reject({ code: "UPDATE_DOWNLOAD_FAILED", message: "HTTP 404", status: 502, details: null });
    await update.check();
    expect(updateStore.get().downloadError).toBe("HTTP 404");
    fake.answers.update_download = null;
    await update.check();
    expect(updateStore.get()).toMatchObject({ phase: "ready", downloadError: null });
    expect(fake.cmds().filter((c) => c === "update_download")).toHaveLength(3);
  });

  it("a failed install returns to ready with a toast", async () => {
    updateStore.set({ info: { current: "1", latest: "2", available: true, automatic: true, ready: true }, phase: "ready" });
    fake.answers.update_install = () =>
      Promise.reject({ code: "UPDATE_INSTALL_FAILED", message: "Cannot write to the program folder /opt/vantrel: Permission denied", status: 500, details: null });
    await update.install();
    expect(updateStore.get().phase).toBe("ready");
    // The toast says why.
    expect(toastStore.get().toasts.map((x) => [x.text, x.description])).toEqual([
      [
        "The update could not be installed. Try again, or download it from the Vantrel website.",
        "Cannot write to the program folder /opt/vantrel: Permission denied",
      ],
    ]);
  });
});
