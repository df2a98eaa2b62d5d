// The Bots screen in Chromium against the real `vantrel --headless`, Telegram played by the
// chat platforms' stub (CHAT_STUB_SERVER, through VANTREL_ENDPOINT_TELEGRAM) and the agent's
// "ollama" engine by the stub model server: storing the token, starting the bot, pairing from
// a chat and an answer from the agent, all through the real Bot API wire format. Slack's
// Web API is the same process's Slack stub (VANTREL_ENDPOINT_SLACK): both tokens tested,
// stored out of sight and the Socket Mode bot started. Discord's REST API is the same stub
// (VANTREL_ENDPOINT_DISCORD); with the stub gone, a token check is a network failure.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, outDir, startHeadless, startModelStub, stopProcess, until } from "./harness.mjs";

const TOKEN = "123456:ABC-def_ghi";
const ANSWER = "Hello from the agent.";

let chat;
let model;
let run;
let home;
let browser;
let page;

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
  const slackApi = out.match(/^SLACK_API (\S+)$/m)[1];
  return { proc, base, slackApi };
}

const log = async () => (await fetch(`${chat.base}/__log`)).json();
const sent = async (method) => (await log()).filter((r) => r.path === `/bot${TOKEN}/${method}`);
const pushText = (text) =>
  fetch(`${chat.base}/__control/update`, {
    method: "POST",
    body: JSON.stringify({
      message: { message_id: 1, date: 1, chat: { id: 42, type: "private" }, from: { id: 7, is_bot: false, username: "alice", first_name: "Alice" }, text },
    }),
  });

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const screen = () => page.locator("[data-screen=bots]");
const panel = () => screen().locator(".bt-panel");
const toast = (text) => page.locator(".vt-toast", { hasText: text });

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  home = mkdtempSync(join(tmpdir(), "vantrel-bots-"));
  chat = await startChatStub();
  model = await startModelStub({
    ollamaTags: ["stub"],
    openai: {
      id: "c", object: "chat.completion", created: 1, model: "llama3",
      choices: [{ index: 0, finish_reason: "stop", message: { role: "assistant", content: ANSWER } }],
      usage: { prompt_tokens: 5, completion_tokens: 4, total_tokens: 9 },
    },
  });
  run = await startHeadless(home, { VANTREL_SECRET_STORE: "memory", VANTREL_ENDPOINT_TELEGRAM: chat.base,
    VANTREL_ENDPOINT_SLACK: chat.slackApi, VANTREL_ENDPOINT_DISCORD: `${chat.base}/api/v10`,
  });
  mkdirSync(outDir, { recursive: true });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  const config = await invoke("config_get");
  await invoke("config_set", {
    config: { ...config, autoReflect: false, providers: { ollama: { model: "stub", baseUrl: `${model.base}/v1` } } },
  });
  await invoke("agent_save", { id: null, input: { name: "Assistant", color: "teal", priority: ["ollama"] } });
  await page.reload();
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  await page.click(".vt-rail-item[data-view=bots]");
  await screen().getByRole("heading", { name: "Bots", exact: true }).waitFor();
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  await model?.close();
  chat?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("opens at the top of the page, with nothing above the title out of reach", async () => {
  const head = await screen().getByRole("heading", { name: "Bots", exact: true }).boundingBox();
  const panel = await screen().boundingBox();
  assert.ok(head && panel && head.y >= panel.y, `title at ${head?.y}, panel at ${panel?.y}`);
});

it("shows the five messengers and WhatsApp as not available", async () => {
  const tabs = await screen().getByRole("tab").allTextContents();
  assert.deepEqual(tabs.slice(0, 5), ["Telegram", "Discord", "Slack", "Signal", "Email"]);
  assert.match(tabs[5], /WhatsApp.*Not available/);
  await screen().getByRole("tab", { name: /Slack/ }).click();
  await panel().getByText("Commands: !new, !stop, !approve, !deny, !status").waitFor();
  await screen().getByRole("tab", { name: /WhatsApp/ }).click();
  await screen().getByText(/only delivers messages to a public web address/).waitFor();
  await screen().getByRole("tab", { name: /Telegram/ }).click();
  await panel().getByText("Commands: /new, /stop, /approve, /deny, /status").waitFor();
});

it("a switch that is not ready calls nothing", async () => {
  await panel().getByText("Finish the steps to turn it on").waitFor();
  await panel().getByRole("switch", { name: "Start bot" }).click();
  await page.waitForTimeout(300); // nothing may arrive
  assert.equal((await log()).length, 0);
  assert.equal(await panel().getByRole("switch").getAttribute("aria-checked"), "false");
});

it("a refused token is told with Telegram's answer; the right one is verified, stored out of sight and the bot starts", async () => {
  await panel().getByLabel("Bot token").fill("999:wrong");
  await panel().getByRole("button", { name: "Verify and save" }).click();
  const refused = toast("That bot token did not work.");
  await refused.locator(".vt-toast-desc", { hasText: "Unauthorized" }).waitFor();
  assert.equal(await panel().getByLabel("Bot token").inputValue(), "999:wrong");

  await panel().getByLabel("Bot token").fill(` ${TOKEN}\n`);
  await panel().getByRole("button", { name: "Verify and save" }).click();
  await toast("Connected as demo_bot").waitFor();
  await panel().getByText("\u2022".repeat(16)).waitFor();
  await panel().getByText("Verified", { exact: true }).waitFor();
  assert.equal((await sent("getMe")).length, 1);

  await panel().getByRole("switch", { name: "Start bot" }).click();
  await panel().getByText("@demo_bot").waitFor();
  await panel().getByRole("switch", { name: "Stop bot" }).waitFor();
  const [first] = await until(() => sent("getUpdates").then((l) => l.length && l));
  assert.deepEqual(JSON.parse(first.body), { allowed_updates: ["message"], offset: 0, timeout: 30 });
  assert.equal((await invoke("config_get")).telegram.enabled, true);
});

it("pairs from a direct chat and answers a text after one typing notice", async () => {
  await panel().getByRole("button", { name: "Get a pairing code" }).click();
  const line = await panel().locator(".bt-code-line").textContent();
  assert.match(line, /^\/pair \d{6}$/);
  await pushText(line);
  await toast("Paired @alice").waitFor();
  await panel().getByText("@alice", { exact: true }).waitFor();
  // The toast can come before the confirmation reaches the chat.
  const [paired] = await until(() => sent("sendMessage").then((l) => l.length && l));
  assert.equal(paired.body, JSON.stringify({ chat_id: "42", disable_web_page_preview: true, text: "Paired. You can talk to Vantrel here now. Send /help for commands." }));

  await pushText("How is it going?");
  const replies = await until(async () => ((await sent("sendMessage")).length >= 2 ? sent("sendMessage") : null), 60_000);
  assert.equal(JSON.parse(replies[1].body).text, ANSWER);
  assert.equal((await sent("sendChatAction")).length, 1);
});

it("stops at once", async () => {
  await panel().getByRole("switch", { name: "Stop bot" }).click();
  await panel().getByText("Stopped", { exact: true }).waitFor();
  assert.equal((await invoke("config_get")).telegram.enabled, false);
});

it("Slack: both tokens are tested, stored out of sight and the app connects", async () => {
  await screen().getByRole("tab", { name: /Slack/ }).click();
  await panel().getByRole("button", { name: "Create the Slack app" }).waitFor();
  const verify = panel().getByRole("button", { name: "Verify and save" });
  await panel().getByLabel("Bot token (xoxb-…)").fill(" xoxb-good \n");
  assert.equal(await verify.isDisabled(), true);
  await panel().getByLabel("App-level token (xapp-…)").fill("xapp-good");
  await verify.click();
  await toast("Connected as vantrel \u00b7 Acme").waitFor();
  await panel().getByText("\u2022".repeat(16)).waitFor();
  await panel().getByText("Verified", { exact: true }).waitFor();
  assert.equal(await panel().getByRole("button", { name: "Create the Slack app" }).count(), 0);

  await panel().getByRole("switch", { name: "Start bot" }).click();
  await panel().getByRole("switch", { name: "Stop bot" }).waitFor();
  await until(async () => (await invoke("bot_status")).find((s) => s.platform === "slack" && s.running && s.username === "vantrel"));
  await panel().getByRole("switch", { name: "Stop bot" }).click();
  await panel().getByText("Stopped", { exact: true }).waitFor();
});

it("with the chat platforms out of reach, Discord and Slack say the network failed, not the token", async () => {
  const gone = new Promise((r) => chat.proc.once("exit", r));
  chat.proc.stdin.end();
  await gone;
  const network = () => toast("Network error. Check your connection.").last();
  // Every toast shown from here on, with its second line: a toast lives 4 s, and the check
  // reads what was said, not what is still on screen when the machine gets to look.
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver((changes) => {
      for (const c of changes)
        for (const n of c.addedNodes)
          if (n.nodeType === 1)
            window.__toasts.push({ text: n.textContent, desc: n.querySelector(".vt-toast-desc")?.textContent ?? "" });
    }).observe(document.querySelector(".vt-toasts"), { childList: true });
  });
  // The network failure toast, said after the n-th one before it; its second line is the HTTP
  // client's own reason, which names the address it could not reach.
  const saidNetwork = (after) =>
    page.waitForFunction(
      (after) =>
        window.__toasts.slice(after).some((t) => t.text.startsWith("Network error. Check your connection.") && t.desc.includes("127.0.0.1")),
      after,
    );

  await screen().getByRole("tab", { name: /Discord/ }).click();
  await panel().getByLabel("Bot token").fill("disc.good-token");
  let said = await page.evaluate(() => window.__toasts.length);
  await panel().getByRole("button", { name: "Verify and save" }).click();
  await saidNetwork(said);
  assert.equal(await panel().getByLabel("Bot token").inputValue(), "disc.good-token");
  assert.equal((await invoke("secret_status"))["discord-bot-token"], false);
  await page.screenshot({ path: join(outDir, "bots-discord-offline.png") });
  await network().waitFor({ state: "detached" });

  await screen().getByRole("tab", { name: /Slack/ }).click();
  await panel().getByRole("button", { name: "Change" }).click();
  await panel().getByLabel("Bot token (xoxb-…)").fill("xoxb-good");
  await panel().getByLabel("App-level token (xapp-…)").fill("xapp-good");
  said = await page.evaluate(() => window.__toasts.length);
  await panel().getByRole("button", { name: "Verify and save" }).click();
  await saidNetwork(said);
  assert.equal(await page.evaluate(() => window.__toasts.filter((t) => t.text.includes("That bot token did not work.")).length), 0);
  const secrets = await invoke("secret_status");
  assert.deepEqual([secrets["slack-bot-token"], secrets["slack-app-token"]], [false, false]);
});
