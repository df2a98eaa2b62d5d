import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bootAnswers, fakeBridge, openBrowser, outDir, servePage, uniqueColours } from "./harness.mjs";

let server;
let browser;
const shots = mkdtempSync(join(tmpdir(), "vantrel-shots-"));

before(async () => {
  server = await servePage();
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(shots, { recursive: true, force: true });
});

async function open(path = "/", { answers = bootAnswers, storage = {}, scheme, locale, clock } = {}) {
  const ctxPage = await browser.context.newPage();
  if (clock) await ctxPage.clock.install();
  if (scheme) await ctxPage.emulateMedia({ colorScheme: scheme });
  await ctxPage.addInitScript(fakeBridge(answers));
  await ctxPage.addInitScript(
    ([s, loc]) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      if (loc) Object.defineProperty(navigator, "languages", { get: () => loc });
    },
    [storage, locale],
  );
  const errors = [];
  const requests = [];
  ctxPage.on("request", (r) => requests.push(new URL(r.url()).pathname));
  ctxPage.on("pageerror", (e) => errors.push(e.message));
  ctxPage.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await ctxPage.goto(server.url + path);
  return { page: ctxPage, errors, requests };
}

const calls = (page) => page.evaluate(() => window.__calls.map((c) => c.cmd));

describe("main frame", () => {
  it("boots in order: subscriptions, the six loads, engines, sign-in restore", async () => {
    const { page, errors } = await open();
    await page.locator(".vt-rail").waitFor();
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "auth_restore"));
    const cmds = await calls(page);
    const at = (c) => cmds.indexOf(c);
    assert.deepEqual(cmds.slice(0, 2), ["listen:agent-event", "listen:auth-expired"]);
    const six = ["app_info", "config_get", "sessions_list", "run_list", "secret_status", "agents_list"];
    assert.deepEqual(cmds.slice(2, 8), six);
    assert.ok(at("engines_status") > at("agents_list"));
    assert.ok(at("auth_restore") > at("engines_status"));
    // the six loads go out together: none waits for the answer of another
    const answered = await page.evaluate(() => window.__calls.filter((c) => "answered" in c).map((c) => [c.cmd, c.answered]));
    const before = new Map(answered.filter(([c]) => six.includes(c)));
    assert.deepEqual([...before.values()], six.map(() => before.get("app_info")));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the rail switches views, keeps Chat current for the agent view, and shows the Bots dot", async () => {
    const { page } = await open();
    await page.locator(".vt-rail").waitFor();
    for (const view of ["monitor", "memory", "kits", "skills", "schedules", "bots", "cloud", "settings", "chat"]) {
      await page.click(`.vt-rail-item[data-view=${view}]`);
      await page.locator(`[data-screen=${view}]`).waitFor();
      assert.equal(await page.getAttribute(`.vt-rail-item[data-view=${view}]`, "aria-current"), "page");
    }
    assert.equal(await page.locator(".vt-session").count(), 2);
    await page.click(".vt-rail-item[data-view=memory]");
    await page.locator("[data-screen=memory]").waitFor();
    assert.equal(await page.locator(".vt-sessions").count(), 0, "sessions panel only beside chat");
    await page.keyboard.press("Control+,");
    await page.locator("[data-screen=settings]").waitFor();
    assert.equal(await page.getAttribute(".vt-rail-dot", "aria-label"), "Running");
    assert.equal(await page.locator(".vt-chrome-btn").count(), 3);
    await page.close();
  });

  it("with no agents there is no sessions panel, and a failed load leaves a toast, not a blank page", async () => {
    const { page } = await open("/", { answers: { ...bootAnswers, agents_list: [], run_list: undefined } });
    await page.locator(".vt-rail").waitFor();
    assert.equal(await page.locator(".vt-sessions").count(), 0);
    await page.close();
    const missing = { ...bootAnswers };
    delete missing.secret_status;
    const second = await open("/", { answers: missing });
    await second.page.locator(".vt-toast").waitFor();
    assert.equal(await second.page.textContent(".vt-toast"), "Command secret_status not found");
    assert.equal(await second.page.locator(".vt-rail").count(), 1);
    await second.page.close();
  });

  it("the sign-in button and the sign-in window event open the dialog", async () => {
    const { page } = await open();
    await page.click(".vt-sign-in");
    await page.locator(".vt-dialog").waitFor();
    // pressed the moment the dialog shows
    await page.keyboard.press("Escape");
    await page.locator(".vt-dialog").waitFor({ state: "detached" });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("agent-open-sign-in")));
    await page.locator(".vt-dialog").waitFor();
    await page.close();
  });
  it("a failed browser sign-in is told in the dialog, without the address", async () => {
    const url = "https://id.example/auth/desktop/google?state=s3cr3t&code_challenge=abc&redirect_uri=http%3A%2F%2F127.0.0.1%3A4100";
    const refusal = { code: "BROWSER_OPEN_FAILED", message: `xdg-open failed for ${url}: exit 3`, status: 500, details: null };
    const { page } = await open("/", { answers: { ...bootAnswers, auth_provider_login: { rejected: refusal } } });
    await page.click(".vt-sign-in");
    const dialog = page.getByRole("dialog", { name: "Sign in" });
    await dialog.getByRole("button", { name: "Continue with Google" }).click();
    const said = dialog.getByRole("alert");
    await said.waitFor();
    assert.equal(await said.textContent(), "xdg-open failed for: exit 3");
    assert.equal(await page.locator(".vt-toast").count(), 0);
    assert.equal((await page.content()).includes("code_challenge"), false);
    await dialog.screenshot({ path: join(outDir, "sign-in-error.png") });
    await page.close();
  });
});

describe("theme", () => {
  const state = (page) =>
    page.evaluate(() => [document.documentElement.classList.contains("dark"), getComputedStyle(document.body).backgroundColor]);

  for (const [stored, scheme, dark] of [
    ["dark", "light", true],
    ["light", "dark", false],
    ["system", "dark", true],
    ["bogus", "dark", true],
    [undefined, "light", false],
  ]) {
    it(`stored ${stored} with system ${scheme} is ${dark ? "dark" : "light"}`, async () => {
      const { page } = await open("/", { storage: stored ? { agent_theme: stored } : {}, scheme });
      await page.locator(".vt-rail").waitFor();
      assert.deepEqual(await state(page), [dark, dark ? "rgb(15, 15, 14)" : "rgb(239, 237, 233)"]);
      await page.close();
    });
  }

  it("on system, a change of the system scheme applies at once; on light it does not", async () => {
    const { page } = await open("/", { scheme: "light" });
    await page.locator(".vt-rail").waitFor();
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    await page.close();
    const fixed = await open("/", { scheme: "light", storage: { agent_theme: "light" } });
    await fixed.page.locator(".vt-rail").waitFor();
    // a listener of our own, made after the page's, sees the change after the page has
    await fixed.page.evaluate(() => {
      window.__schemeChanged = false;
      matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => (window.__schemeChanged = true));
    });
    await fixed.page.emulateMedia({ colorScheme: "dark" });
    await fixed.page.waitForFunction(() => window.__schemeChanged);
    await fixed.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(await state(fixed.page), [false, "rgb(239, 237, 233)"]);
    await fixed.page.close();
  });
});

describe("languages", () => {
  for (const [storage, locale, lang, chat, close] of [
    [{ agent_lang: "ko" }, undefined, "ko", "채팅", "닫기"],
    [{}, ["ja-JP", "en-US"], "ja", "チャット", "閉じる"],
    [{ agent_lang: "de" }, ["pt-PT"], "pt", "Chat", "Fechar"],
    [{}, ["zh-CN"], "en", "Chat", "Close"],
  ]) {
    it(`${JSON.stringify(storage)} ${locale ?? ""} starts in ${lang}`, async () => {
      const { page } = await open("/", { storage, locale });
      await page.locator(".vt-rail").waitFor();
      assert.equal(await page.getAttribute("html", "lang"), lang);
      assert.equal(await page.textContent(".vt-rail-item[data-view=chat] span"), chat);
      assert.equal(await page.getAttribute(".vt-chrome-close", "aria-label"), close);
      await page.close();
    });
  }

  it("English loads no language file; another language loads only its own", async () => {
    const chunks = (reqs) => reqs.filter((p) => /^\/assets\/[a-z]{2}-[\w-]{8}\.js$/.test(p));
    const en = await open("/", { locale: ["en-US"] });
    await en.page.locator(".vt-rail").waitFor();
    assert.deepEqual(chunks(en.requests), []);
    await en.page.close();
    const th = await open("/", { storage: { agent_lang: "th" } });
    await th.page.locator(".vt-rail").waitFor();
    assert.deepEqual(chunks(th.requests).map((p) => p.slice(8, 10)), ["th"]);
    assert.equal(await th.page.getAttribute("html", "lang"), "th");
    await th.page.close();
  });
});

describe("overlay window", () => {
  it("shows only the bar, makes no boot call, and stops with a busy button", async () => {
    const { page, errors } = await open("/?view=computer-overlay", {
      answers: { computer_stop: { held: true, value: null } },
      storage: { agent_theme: "dark" },
      clock: true,
    });
    await page.locator(".vt-overlay").waitFor();
    assert.equal(await page.locator(".vt-rail, .vt-chrome-btn").count(), 0);
    assert.equal(await page.textContent(".vt-overlay-text"), "Agent is controlling");
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    await page.click(".vt-overlay-stop");
    const stop = page.locator(".vt-overlay-stop");
    assert.equal(await stop.getAttribute("aria-busy"), "true");
    assert.equal(await stop.isDisabled(), true);
    assert.equal(await page.locator(".vt-overlay-stop .vt-spin").count(), 1);
    await page.evaluate(() => window.__release("computer_stop"));
    await page.locator(".vt-overlay-stop:not([disabled])").waitFor();
    await page.clock.runFor(60_000); // past the first update check of the main window
    assert.deepEqual(await calls(page), ["computer_stop"]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a refused stop is swallowed", async () => {
    const { page } = await open("/?view=computer-overlay", { answers: {} });
    await page.click(".vt-overlay-stop");
    await page.waitForFunction(() => !document.querySelector(".vt-overlay-stop").disabled);
    assert.equal(await page.locator(".vt-toast").count(), 0);
    await page.close();
  });
});

describe("screenshots", () => {
  for (const themeName of ["light", "dark"]) {
    it(`the main frame renders styled in ${themeName}`, async () => {
      const { page } = await open("/", { storage: { agent_theme: themeName } });
      await page.locator(".vt-rail").waitFor();
      await page.evaluate(() => document.fonts.ready);
      await page.locator('[data-screen="chat"] .ch-new-title').waitFor();
      // taken in a folder of this run; a copy is left in e2e/out for a look
      const shot = join(shots, `frame-${themeName}.png`);
      await page.screenshot({ path: shot });
      mkdirSync(outDir, { recursive: true });
      copyFileSync(shot, join(shots, "copy.png"));
      renameSync(join(shots, "copy.png"), join(outDir, `frame-${themeName}.png`));
      // an unstyled page has no rail column and no panel surface
      const rail = await page.locator(".vt-rail").boundingBox();
      assert.equal(rail.width, 76);
      const main = await page.evaluate(() => getComputedStyle(document.querySelector(".vt-main")).backgroundColor);
      assert.equal(main, themeName === "dark" ? "rgb(25, 25, 24)" : "rgb(255, 255, 255)");
      const font = await page.evaluate(() => document.fonts.check('14px "Inter Var"'));
      assert.equal(font, true);
      assert.ok(uniqueColours(shot) > 200, "the screenshot is nearly blank");
      await page.close();
    });
  }
});
