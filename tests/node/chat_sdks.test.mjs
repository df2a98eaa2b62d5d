// The chat platforms' stub (CHAT_STUB_SERVER) against the platforms' own client libraries,
// so the stubs speak the wire formats as real bots expect them: grammY long-polls a
// scripted Telegram update and its reply lands in the request log; Slack's SocketModeClient
// opens Socket Mode through apps.connections.open, receives an events_api envelope and acks
// it; Discord's WebSocketManager asks /gateway/bot, identifies, heartbeats and receives a
// MESSAGE_CREATE.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { after, before, it } from "node:test";
import { Bot } from "grammy";
import { SocketModeClient } from "@slack/socket-mode";
import { REST } from "@discordjs/rest";
import { WebSocketManager, WebSocketShardEvents } from "@discordjs/ws";

const TOKEN = "123456:ABC-def_ghi";
let stub;
let base;
let lines = "";
const printed = (key) => lines.match(new RegExp(`^${key} (\\S+)$`, "m"))?.[1];

before(async () => {
  const bin = process.env.CHAT_STUB_SERVER;
  assert.ok(bin && existsSync(bin), `CHAT_STUB_SERVER must name chat_stub_server (got ${bin})`);
  stub = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
  base = await new Promise((resolve, reject) => {
    let out = "";
    stub.stdout.on("data", (d) => {
      out += d;
      lines = out;
      const m = out.match(/^PORT (\d+)$/m);
      if (m) resolve(`http://127.0.0.1:${m[1]}`);
    });
    stub.on("exit", (code) => reject(new Error(`chat_stub_server exited with ${code}`)));
  });
});

after(() => stub?.stdin.end());

const log = async () => (await fetch(`${base}/__log`)).json();

async function until(fn, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 50));
  }
}

it("a grammY bot long-polls a scripted update and its reply reaches the stub", async () => {
  const bot = new Bot(TOKEN, { client: { apiRoot: base } });
  bot.on("message:text", (ctx) => ctx.reply(`echo: ${ctx.message.text}`));
  await fetch(`${base}/__control/update`, {
    method: "POST",
    body: JSON.stringify({
      message: { message_id: 1, date: 1, chat: { id: 42, type: "private" }, from: { id: 7, is_bot: false, first_name: "Alice" }, text: "hello" },
    }),
  });
  const started = bot.start({ timeout: 1 });
  const sent = await until(async () => (await log()).find((r) => r.path === `/bot${TOKEN}/sendMessage`));
  await bot.stop();
  await started;
  const body = JSON.parse(sent.body);
  assert.equal(body.chat_id, 42);
  assert.equal(body.text, "echo: hello");
  assert.equal(bot.botInfo.username, "demo_bot");
  const polls = (await log()).filter((r) => r.path.endsWith("/getUpdates")).map((r) => JSON.parse(r.body || "{}"));
  assert.ok(polls.some((p) => p.offset === 2), "the next poll confirms the update");
});

it("Slack's SocketModeClient connects through the stub, gets an events_api envelope and acks it", async () => {
  const control = printed("CONTROL");
  const client = new SocketModeClient({
    appToken: "xapp-good",
    clientOptions: { slackApiUrl: `${printed("SLACK_API")}/` },
    logLevel: "error",
  });
  const got = new Promise((resolve) => {
    client.on("message", async ({ event, ack }) => {
      await ack();
      resolve(event);
    });
  });
  await client.start();
  const event = { type: "message", channel: "D1", channel_type: "im", user: "U7", text: "hello" };
  await until(async () => (await fetch(`${control}/slack/event`, {
    method: "POST",
    body: JSON.stringify({ envelope_id: "env-1", event_id: "Ev1", event }),
  })).ok);
  const seen = await got;
  assert.equal(seen.text, "hello");
  const acks = await until(async () => {
    const a = await (await fetch(`${control}/slack/acks`)).json();
    return a.length ? a : null;
  });
  assert.equal(JSON.parse(acks[0]).envelope_id, "env-1");
  await client.disconnect();
});

it("Discord's WebSocketManager identifies, heartbeats and receives a MESSAGE_CREATE", async () => {
  const control = printed("CONTROL");
  const token = "disc.good-token";
  const rest = new REST({ api: `${base}/api`, version: "10" }).setToken(token);
  const manager = new WebSocketManager({ token, intents: 37377, rest });
  const got = new Promise((resolve) => {
    manager.on(WebSocketShardEvents.Dispatch, (payload) => {
      if (payload.t === "MESSAGE_CREATE") resolve(payload.d);
    });
  });
  await manager.connect();
  const frames = async () => (await fetch(`${control}/discord/frames`)).json();
  const identify = await until(async () => (await frames()).find((f) => f.frame.op === 2));
  assert.equal(identify.frame.d.token, token);
  assert.equal(identify.frame.d.intents, 37377);
  await until(async () => (await frames()).find((f) => f.frame.op === 1 && f.connection === identify.connection));
  const message = { id: "m1", channel_id: "900", author: { id: "7", username: "alice" }, content: "hi" };
  await until(async () => (await fetch(`${control}/discord/dispatch`, {
    method: "POST",
    body: JSON.stringify({ t: "MESSAGE_CREATE", d: message }),
  })).ok);
  const d = await got;
  assert.equal(d.content, "hi");
  await manager.destroy();
});
