// The chat platforms' stub (CHAT_STUB_SERVER) against grammY, a widely used Telegram bot
// framework: a bot with its API root at the stub long-polls a scripted update and its
// reply lands in the stub's request log, so the stub speaks the Bot API as bots expect it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { after, before, it } from "node:test";
import { Bot } from "grammy";

const TOKEN = "123456:ABC-def_ghi";
let stub;
let base;

before(async () => {
  const bin = process.env.CHAT_STUB_SERVER;
  assert.ok(bin && existsSync(bin), `CHAT_STUB_SERVER must name chat_stub_server (got ${bin})`);
  stub = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
  base = await new Promise((resolve, reject) => {
    let out = "";
    stub.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/PORT (\d+)/);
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
