// The built page as `vantrel --headless` serves it, against the real back end: commands
// that exist answer, the others leave their screens in the not-yet-available state.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, portFile, quietPort, startHeadless, stopProcess } from "./harness.mjs";

const bin = process.env.VANTREL_BIN;
let proc;
let url;
let home;
let browser;

const start = (home) => startHeadless(home);
const stop = stopProcess;

before(async () => {
  assert.ok(bin && existsSync(bin), `VANTREL_BIN must name the built vantrel binary (got ${bin})`);
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  ({ proc, url } = await start(home));
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  if (proc) await stop(proc);
  if (home) rmSync(home, { recursive: true, force: true });
});

it("boots against the real back end and every view renders without breaking", async () => {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
  const info = await page.evaluate(() => window.__vantrel.invoke("app_info", {}));
  assert.equal(typeof info.version, "string");
  assert.equal(await page.getAttribute("html", "lang"), "en");
  // In a browser tab there is no window to minimise, maximise or close.
  assert.equal(await page.locator(".vt-chrome-btn").count(), 0);
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--chrome-band").trim()), "0px");
  for (const view of ["monitor", "memory", "kits", "skills", "schedules", "bots", "cloud", "settings", "chat"]) {
    await page.click(`.vt-rail-item[data-view=${view}]`);
    await page.locator(`[data-screen=${view}]`).waitFor();
  }
  // a command the back end lacks rejects with its plain text instead of hanging
  const missing = await page.evaluate(() => window.__vantrel.invoke("no_such_command", {}).then(() => "resolved", (e) => e));
  assert.equal(missing, "Command no_such_command not found");
  assert.deepEqual(errors, []);
  await page.close();
});

it("the overlay page is served by the same back end", async () => {
  const page = await browser.context.newPage();
  await page.goto(new URL("/?view=computer-overlay", url).href);
  await page.locator(".vt-overlay").waitFor({ timeout: 20_000 });
  assert.equal(await page.locator(".vt-rail").count(), 0);
  await page.close();
});

it("a spent launch link goes on in this browser and says how to get a new one in another", async () => {
  const again = await browser.context.newPage();
  await again.goto(url);
  await again.locator(".vt-rail").waitFor({ timeout: 20_000 });
  await again.close();

  // Another browser: in its own language, or in the page's when its storage names one.
  const other = await openBrowser({ locale: "ko-KR" });
  try {
    const page = await other.context.newPage();
    const res = await page.goto(url);
    assert.equal(res.status(), 403);
    await page.getByRole("heading", { name: "이미 사용한 링크입니다" }).waitFor();
    await page.getByText("Vantrel을 다시 시작하세요", { exact: false }).waitFor();
    await page.evaluate(() => localStorage.setItem("agent_lang", "jp"));
    await page.reload();
    await page.getByRole("heading", { name: "このリンクはすでに使われています" }).waitFor();
    assert.equal(await page.getAttribute("html", "lang"), "ja");
  } finally {
    await other.close();
  }
});

it("stops cleanly on SIGTERM", async () => {
  // stopProcess: a program that already ended answers its end at once (a fail, not a hang).
  assert.equal(await stop(proc), 0);
});

it("the theme survives a restart: the last port is taken again while it is free", async () => {
  // The first start of the suite chose a port and kept it.
  assert.equal(readFileSync(portFile(home), "utf8").trim(), new URL(url).port);

  const own = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains("dark"));
  const page = await browser.context.newPage();
  try {
    const port = await quietPort();
    mkdirSync(join(own, "data", "kr.quorvane.agent"), { recursive: true });
    writeFileSync(portFile(own), port + "\n");
    let run = await start(own);
    assert.equal(new URL(run.url).port, port, "the kept port");
    await page.goto(run.url);
    await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
    assert.equal(await isDark(page), false);
    // what the theme choice stores
    await page.evaluate(() => localStorage.setItem("agent_theme", "dark"));
    assert.equal(await stop(run.proc), 0);

    run = await start(own);
    assert.equal(new URL(run.url).port, port, "the port of the last start");
    await page.goto(run.url);
    await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
    assert.equal(await isDark(page), true, "the stored theme applies after the restart");
    assert.equal(await stop(run.proc), 0);

    // A port taken by another program: a new one, remembered for the next start.
    // (The page still open at the old address reconnects its event stream to it.)
    const squatter = createServer((socket) => socket.destroy());
    await new Promise((r) => squatter.listen(Number(port), "127.0.0.1", r));
    try {
      run = await start(own);
      const moved = new URL(run.url).port;
      assert.notEqual(moved, port);
      assert.equal(readFileSync(portFile(own), "utf8").trim(), moved);
      await page.goto(run.url);
      await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
      assert.equal(await stop(run.proc), 0);
    } finally {
      await new Promise((r) => squatter.close(r));
    }
  } finally {
    await page.close();
    rmSync(own, { recursive: true, force: true });
  }
});
