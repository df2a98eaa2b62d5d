// Many tabs of one Vantrel in one browser, and a second Vantrel beside it, against the real
// `vantrel --headless`. A browser keeps six connections per address: the tabs share one event
// stream, so every tab's commands still go through and every tab hears the events; a tab
// that still gets no answer says so. Each Vantrel's session cookie is its own.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, startHeadless, stopProcess, until } from "./harness.mjs";

const TABS = 8;
const homes = [];
const runs = [];
let first;
let browser;
let tabs = [];

async function start() {
  const home = mkdtempSync(join(tmpdir(), "vantrel-many-tabs-"));
  homes.push(home);
  const run = await startHeadless(home, { VANTREL_SECRET_STORE: "memory" });
  runs.push(run);
  return run;
}

async function openTab(url) {
  const page = await browser.context.newPage();
  await page.goto(url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  return page;
}

// A command from the tab's own page, or the reason it got no answer in `ms`.
const invokeWithin = (page, cmd, ms = 10_000) =>
  page.evaluate(
    ([c, ms]) =>
      Promise.race([
        window.__vantrel.invoke(c, {}),
        new Promise((_, reject) => setTimeout(() => reject(new Error(`${c}: no answer within ${ms} ms`)), ms)),
      ]),
    [cmd, ms],
  );

// Each tab notes the pings it hears and each time its events were cut.
const listenInEach = (pages) =>
  Promise.all(
    pages.map((page) =>
      page.evaluate(async () => {
        window.__pings = 0;
        window.__resumed = 0;
        await window.__vantrel.listen("vantrel-events-resumed", () => window.__resumed++);
        await window.__vantrel.listen("e2e-ping", () => window.__pings++);
      }),
    ),
  );

const heardByAll = async (pages, what) => {
  for (const page of pages) if ((await page.evaluate((w) => window[w], what)) === 0) return false;
  return true;
};

// Pings from `from` until every page has heard one (the first may go out before a tab's
// listener has reached the tab that holds the stream).
async function pingUntilAllHear(from, pages) {
  await Promise.all(pages.map((page) => page.evaluate(() => (window.__pings = 0))));
  await until(async () => {
    await from.evaluate(() => window.__vantrel.invoke("plugin:event|emit", { event: "e2e-ping", payload: null }));
    return heardByAll(pages, "__pings");
  }, 20_000);
}

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  first = await start();
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  for (const run of runs) await stopProcess(run.proc);
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

it("eight tabs of one Vantrel each answer and hear its events; when the tab holding the stream closes, another takes it", async () => {
  // The first tab opens alone, so it is the one that holds the stream.
  for (let i = 0; i < TABS; i++) tabs.push(await openTab(first.url));
  const infos = await Promise.all(tabs.map((page) => invokeWithin(page, "app_info")));
  for (const info of infos) assert.equal(typeof info.version, "string");
  await listenInEach(tabs);
  await pingUntilAllHear(tabs[TABS - 1], tabs);

  await tabs[0].close();
  tabs = tabs.slice(1);
  // The events between the two streams are lost: every tab reads its state again.
  await until(() => heardByAll(tabs, "__resumed"), 20_000);
  await pingUntilAllHear(tabs[0], tabs);
  await Promise.all(tabs.map((page) => invokeWithin(page, "app_info")));
});

it("a second Vantrel on its own data folder, opened in another tab of the same browser: both tabs answer, each from its own", async () => {
  const second = await start();
  const other = await openTab(second.url);
  const [mine, theirs] = await Promise.all([invokeWithin(tabs[0], "app_info"), invokeWithin(other, "app_info")]);
  assert.notEqual(mine.dataDir, theirs.dataDir);
  assert.ok(mine.dataDir.startsWith(homes[0]), mine.dataDir);
  assert.ok(theirs.dataDir.startsWith(homes[1]), theirs.dataDir);
  // The first's session is still this browser's: its address opens its page again.
  const again = await openTab(first.url);
  assert.equal((await invokeWithin(again, "app_info")).dataDir, mine.dataDir);
  await again.close();
  await other.close();
});

it("a tab whose requests the browser holds says it gets no answer, and goes on once they are let through", async () => {
  // The page itself takes every connection the browser keeps for this address (the tabs'
  // shared stream holds one already), so nothing more of any tab gets through.
  const page = tabs[0];
  await page.evaluate(() => {
    window.__held = Array.from({ length: 6 }, () => new EventSource("/__shell/events"));
  });
  const line = page.getByRole("alert").filter({ hasText: "Vantrel does not answer this tab" });
  await line.waitFor({ timeout: 30_000 });
  assert.match(await line.textContent(), /close some of them/);
  await page.evaluate(() => window.__held.forEach((s) => s.close()));
  await line.waitFor({ state: "detached", timeout: 30_000 });
  await Promise.all(tabs.map((p) => invokeWithin(p, "app_info")));
});
