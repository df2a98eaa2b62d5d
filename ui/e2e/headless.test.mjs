// The built page as `vantrel --headless` serves it, against the real back end: commands
// that exist answer, the others leave their screens in the not-yet-available state.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser } from "./harness.mjs";

const bin = process.env.VANTREL_BIN;
let proc;
let url;
let home;
let browser;

before(async () => {
  assert.ok(bin && existsSync(bin), `VANTREL_BIN must name the built vantrel binary (got ${bin})`);
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: join(home, "run") };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  proc = spawn(bin, ["--headless"], { env, stdio: ["ignore", "pipe", "inherit"] });
  url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no start line within 20 s: ${out}`)), 20_000);
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/Vantrel is running at (http:\/\/127\.0\.0\.1:\d+\/\?launch=[\w-]+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on("exit", (code) => reject(new Error(`vantrel exited with ${code}: ${out}`)));
  });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  if (proc && proc.exitCode === null) {
    const done = new Promise((r) => proc.once("exit", r));
    proc.kill("SIGTERM");
    await done;
  }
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

it("stops cleanly on SIGTERM", async () => {
  const code = new Promise((r) => proc.once("exit", (c) => r(c)));
  proc.kill("SIGTERM");
  assert.equal(await code, 0);
});
