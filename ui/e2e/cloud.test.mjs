// The Cloud screen in Chromium against the real `vantrel --headless`, whose account service
// and object store are the stub of tests/peers (STUB_ACCOUNT_SERVER).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, outDir, startHeadless, stopProcess } from "./harness.mjs";

let stub;
let chat;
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
const screen = () => page.locator("[data-screen=cloud]");

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  stub = await startStub();
  chat = await startChatStub();
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  run = await startHeadless(home, {
    QUORVANE_API_URL: stub.url,
    VANTREL_ENDPOINT_STORAGE: `${stub.url}/storage`,
    VANTREL_SECRET_STORE: "memory",
    VANTREL_ENDPOINT_TELEGRAM: chat.base,
  });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  stub?.proc.stdin.end();
  chat?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("signed out, the screen asks for a sign-in", async () => {
  await page.click(".vt-rail-item[data-view=cloud]");
  await screen().getByText("Sign in to Quorvane to use Vantrel Cloud.").waitFor();
  await screen().getByRole("button", { name: "Sign in" }).waitFor();
});

it("signed in, the hosted copy shows its state, the move card and where the bots run; a move completes", async () => {
  await invoke("bot_set_token", { platform: "telegram", token: "123456:ABC-def_ghi" });
  await screen().getByRole("button", { name: "Sign in" }).click();
  const dialog = page.getByRole("dialog", { name: "Sign in" });
  await dialog.getByLabel("Email").fill("ada@example.com");
  await dialog.getByLabel("Password").fill(" pw-right ");
  await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
  await dialog.waitFor({ state: "detached" });

  await screen().getByRole("heading", { name: "Your cloud agent" }).waitFor();
  await screen().getByText("Running", { exact: true }).waitFor();
  const move = screen().locator("[data-card=move]");
  await move.getByRole("heading", { name: "Move to the cloud" }).waitFor();
  const bots = screen().locator("[data-card=bots]");
  await bots.getByRole("heading", { name: "Where your bots run" }).waitFor();
  await bots.locator("[data-bot=telegram]").getByText("This computer").waitFor();

  await move.getByRole("button", { name: "Move to the cloud" }).click();
  await page.getByText("Moved. Your cloud agent is using it now.").waitFor();
});

it("the activity card is a polite log with its empty state until lines come", async () => {
  const activity = screen().locator("[data-card=activity]");
  await activity.getByRole("heading", { name: "Activity" }).waitFor();
  const log = activity.getByRole("log", { name: "Activity" });
  assert.equal(await log.getAttribute("aria-live"), "polite");
  // The stub's lines are bare texts, not log lines with a sequence number: none is held.
  await log.getByText("No activity yet.").waitFor();
  await activity.screenshot({ path: join(outDir, "cloud-activity.png") }).catch(() => {});
});

it("Manage subscription opens the billing portal in a new tab", async () => {
  await browser.context.route("https://pay.example.com/**", (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<title>portal</title>" }),
  );
  const popup = browser.context.waitForEvent("page");
  await screen().getByRole("button", { name: "Manage subscription" }).click();
  const tab = await popup;
  await tab.waitForURL("https://pay.example.com/portal/1");
  await tab.close();
});

it("Download a copy saves the hosted copy's data with a download of the tab, without keys", async () => {
  const data = screen().locator("[data-card=data]");
  const download = page.waitForEvent("download");
  await data.getByRole("button", { name: "Download a copy" }).click();
  const file = await download;
  assert.equal(file.suggestedFilename(), "quorvane-agent-cloud.json");
  const saved = JSON.parse(readFileSync(await file.path(), "utf8"));
  assert.equal(typeof saved.version, "number");
  assert.equal(saved.secrets, null);
  await page.getByText("Saved. Keys and tokens were left out of the file.").waitFor();
});

// The stub's control routes (tests/peers/stub_account_server.hpp).
async function control(path, body) {
  const res = await fetch(`${stub.url}/__stub/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  assert.ok(res.ok, `${path}: ${res.status}`);
  return res.json();
}

// Waits until `check` gives a value: what the service or the program shows, never a clock.
async function until(check, what, limit = 60_000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function signIn(p) {
  await p.locator("[data-screen=cloud]").getByRole("button", { name: "Sign in" }).click();
  const dialog = p.getByRole("dialog", { name: "Sign in" });
  await dialog.getByLabel("Email").fill("ada@example.com");
  await dialog.getByLabel("Password").fill(" pw-right ");
  await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

it("a move with the history and a pull-back into a fresh data folder bring the agent, its sessions and messages back", async () => {
  const agent = await invoke("agent_save", { id: null, input: { name: "Mover", priority: ["quorvane"] } });
  const session = await invoke("session_create", { input: { agentId: agent.id } });
  await invoke("run_send", { sessionId: session.id, prompt: "remember the tea", agents: [agent.id], attachments: [] });
  await until(async () => {
    const rows = await invoke("session_messages", { id: session.id });
    return rows.some((m) => m.role === "assistant" && m.content === "Hello from the cloud");
  }, "the cloud answer");

  const move = screen().locator("[data-card=move]");
  await move.getByRole("switch", { name: "Conversation history" }).click();
  await move.getByRole("button", { name: "Move to the cloud" }).click();
  const moved = await until(async () => {
    const res = await fetch(`${stub.url}/__stub/moved-document`);
    const text = await res.text();
    const doc = text ? JSON.parse(text) : null;
    return doc?.sessions?.some((e) => e.session.id === session.id) ? doc : null;
  }, "the moved document with the session");

  // The hosted copy also holds an agent this computer's rules refuse.
  moved.agents.push({
    agent: {
      id: "ag-odd", name: "Odd one", description: "", instructions: "", color: "chartreuse",
      priority: ["quorvane"], permissionMode: "ask", workdir: null, sort: 9, createdAt: 1, updatedAt: 1,
    },
    knowledge: [],
  });
  // And records whose names could not stand here: an id, a skill name, a document name.
  moved.agents.push({
    agent: {
      id: "../evil", name: "Evil", description: "", instructions: "", color: "teal",
      priority: ["quorvane"], permissionMode: "ask", workdir: null, sort: 10, createdAt: 1, updatedAt: 1,
    },
    knowledge: [],
  });
  moved.agents.find((e) => e.agent.id === agent.id).knowledge.push(["../notes.md", "x"]);
  moved.skills = [...(moved.skills ?? []), { name: "Bad Name", text: "x", updatedAt: 1 }];
  await control("export", { document: moved });

  const home2 = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  const run2 = await startHeadless(home2, {
    QUORVANE_API_URL: stub.url,
    VANTREL_ENDPOINT_STORAGE: `${stub.url}/storage`,
    VANTREL_SECRET_STORE: "memory",
  });
  const page2 = await browser.context.newPage();
  try {
    await page2.goto(run2.url);
    await page2.locator(".vt-rail").waitFor({ timeout: 20_000 });
    await page2.click(".vt-rail-item[data-view=cloud]");
    await signIn(page2);
    const data = page2.locator("[data-screen=cloud] [data-card=data]");
    await data.getByRole("button", { name: "Bring data back here" }).click();
    const note = data.locator("[data-left-out]");
    await note.getByText('Agent "Odd one" was left out: Unknown colour "chartreuse"').waitFor();
    const plain = "(no /, \\ or : and no leading dot)";
    await note.getByText(`Agent "Evil" was left out: Its id "../evil" is not a plain name ${plain}`).waitFor();
    await note.getByText('Skill "Bad Name" was left out: Skill names use lowercase letters, digits and hyphens (max 64)').waitFor();
    await note
      .getByText(`Document "../notes.md" was left out: Not a plain file name ${plain}, among the documents of agent "Mover"`)
      .waitFor();
    if (process.env.E2E_SHOTS) await data.screenshot({ path: join(process.env.E2E_SHOTS, "cloud-left-out.png") });

    const invoke2 = (cmd, args = {}) => page2.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
    const agents = await invoke2("agents_list");
    assert.ok(agents.some((a) => a.id === agent.id && a.name === "Mover"));
    assert.ok(!agents.some((a) => a.id === "ag-odd"));
    const sessions = await invoke2("sessions_list");
    assert.ok(sessions.some((s) => s.id === session.id && s.agentId === agent.id));
    const rows = await invoke2("session_messages", { id: session.id });
    assert.deepEqual(
      rows.map((m) => [m.role, m.content]),
      [["user", "remember the tea"], ["assistant", "Hello from the cloud"]],
    );
  } finally {
    await page2.close();
    await stopProcess(run2.proc);
    rmSync(home2, { recursive: true, force: true });
  }
});
