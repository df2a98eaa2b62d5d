// The page in each of its 13 languages, measured in Chromium against the real
// `vantrel --headless` (its agent on the local "ollama" provider played by the stub model
// server): every label of the navigation rail lies whole inside its item, no word of it
// broken across lines, and the Schedules screen, with a schedule that has run and the
// editor open, shows no word left in English.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { completion, openOllamaChat, outDir, startHeadless, startModelStub, stopProcess, until } from "./harness.mjs";

// Each language with the locale of its numbers and dates.
const LANGS = {
  en: "en-US", ko: "ko-KR", jp: "ja-JP", es: "es-ES", fr: "fr-FR", pt: "pt-BR", id: "id-ID",
  th: "th-TH", hi: "hi-IN", bn: "bn-BD", ta: "ta-IN", te: "te-IN", mr: "mr-IN",
};

// What the user typed or the world names: the same in every language.
const OWN_WORDS = ["Ada", "Zorblax", "qwrtz", "vlimp", "Vantrel", "Quorvane", "Telegram", "Discord", "Slack", "Signal"];
// Words spelt as in English that are words of the language itself.
const SHARED = {
  es: ["No", "error", "chat", "chats"],
  fr: ["Agent", "Minutes", "minutes", "actions", "notification", "notifications", "direct", "chat", "chats"],
  pt: ["do", "as", "chat", "chats"],
  id: ["Email"],
};

let stub;
let home;
let app;
let browser;
let page;

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const screen = () => page.locator("[data-screen=schedules]");

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built vantrel binary");
  assert.ok(process.env.STUB_MODEL_SERVER && existsSync(process.env.STUB_MODEL_SERVER), "STUB_MODEL_SERVER must name the stub server");
  stub = await startModelStub({ openai: completion("All quiet."), models: ["stub"], ollamaTags: ["stub"] });
  home = mkdtempSync(join(tmpdir(), "vantrel-languages-"));
  app = await startHeadless(home);
  mkdirSync(outDir, { recursive: true });
  ({ browser, page } = await openOllamaChat(app, stub));
  // A schedule that has run once, so its row says when and how.
  const config = await invoke("config_get");
  await invoke("config_set", { config: { ...config, autoReflect: false } });
  const agentId = (await invoke("agents_list"))[0].id;
  const saved = await invoke("schedule_save", {
    input: { name: "Zorblax", prompt: "qwrtz vlimp", kind: "daily", intervalMin: 60, timeHhmm: "09:00", weekdays: 62,
      engine: "ollama", agentId, deliver: { kind: "notify" }, enabled: true },
  });
  await invoke("schedule_run_now", { id: saved.id });
  await until(async () => (await invoke("schedules_list")).find((s) => s.id === saved.id && s.lastStatus === "ok"), 60_000);
});

after(async () => {
  await browser?.close();
  if (app) await stopProcess(app.proc);
  await stub?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function openIn(lang) {
  await page.evaluate((l) => localStorage.setItem("agent_lang", l), lang);
  await page.reload();
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  await page.waitForFunction(() => document.fonts.status === "loaded");
}

// Every rail label whose text lies outside its item, or one of whose words is drawn on
// more than one line; empty when all is well.
const railFaults = () =>
  page.evaluate(() => {
    const faults = [];
    for (const item of document.querySelectorAll(".vt-rail-item")) {
      const label = [...item.childNodes].find((n) => n.nodeType === 1 && n.textContent.trim() && n.tagName !== "svg");
      const text = label.firstChild;
      const box = item.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(label);
      for (const r of range.getClientRects())
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5) faults.push(`${label.textContent} is cut at the edge`);
      // Words are what lies between spaces; a run of kana is one word.
      let at = 0;
      for (const word of text.textContent.split(" ")) {
        range.setStart(text, at);
        range.setEnd(text, at + word.length);
        at += word.length + 1;
        const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        if (tops.size > 1) faults.push(`${word} breaks across lines`);
      }
    }
    return faults;
  });

// The words a screen shows: its texts, its fields' placeholders, titles and labels.
const wordsOf = (selector) =>
  page.evaluate((sel) => {
    const out = [];
    for (const root of document.querySelectorAll(sel)) {
      const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) out.push(walk.currentNode.textContent);
      for (const el of root.querySelectorAll("*"))
        for (const a of ["placeholder", "title", "aria-label"]) if (el.hasAttribute(a)) out.push(el.getAttribute(a));
    }
    return out.join(" ").split(/[^\p{L}\p{M}]+/u).filter((w) => w.length > 1);
  }, selector);

// The words of the locale's own dates and times (month names, day periods), which the
// locale may spell as English does.
const dateWords = (intl) =>
  page.evaluate((intl) => {
    const words = new Set();
    for (let m = 0; m < 12; ++m) {
      for (const d of [new Date(2026, m, 5, 9, 30), new Date(2026, m, 5, 21, 30)])
      for (const opt of [{ month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }, { hour: "2-digit", minute: "2-digit" }])
        for (const p of new Intl.DateTimeFormat(intl, opt).formatToParts(d)) if (p.type === "month" || p.type === "dayPeriod") words.add(p.value.replace(/\.$/, ""));
    }
    return [...words];
  }, intl);

// The Schedules screen with its row, the editor open on a weekly schedule sent to Telegram
// (which has no chat, so the note shows) and the delete question asked: its words.
async function scheduleWords() {
  await page.click(".vt-rail-item[data-view=schedules]");
  await screen().locator("[data-schedule-id] .sch-status").filter({ hasText: /\S/ }).waitFor();
  await screen().locator(".sch-new").click();
  await screen().locator("#sch-repeat").selectOption("weekly");
  await screen().locator("#sch-deliver").selectOption("telegram");
  await screen().locator("[data-deliver-note]").waitFor();
  const words = await wordsOf("[data-screen=schedules]");
  await screen().locator("[data-schedule-id] .sch-icon-btn").click();
  const ask = page.getByRole("alertdialog");
  await ask.waitFor();
  words.push(...(await wordsOf('[role="alertdialog"]')));
  await ask.getByRole("button").first().click();
  await ask.waitFor({ state: "detached" });
  return words;
}

it("in every language each rail label fits its item whole, and the schedules screen has no English word", async () => {
  await openIn("en");
  assert.deepEqual(await railFaults(), [], "en");
  const english = new Set(await scheduleWords());
  for (const w of ["Next", "Last", "ok", "Name", "What", "Days", "Save", "Delete", "Telegram"]) assert.ok(english.has(w), w);

  const faults = {};
  for (const lang of Object.keys(LANGS).slice(1)) {
    await openIn(lang);
    const rail = await railFaults();
    if (rail.length) faults[`${lang} rail`] = rail;
    const keep = new Set([...OWN_WORDS, ...(SHARED[lang] ?? []), ...(await dateWords(LANGS[lang]))]);
    const left = [...new Set(await scheduleWords())].filter((w) => english.has(w) && !keep.has(w));
    if (left.length) faults[`${lang} schedules`] = left;
    if (["es", "pt", "ta", "jp"].includes(lang)) await page.screenshot({ path: join(outDir, `languages-${lang}.png`) });
  }
  assert.deepEqual(faults, {});
});
