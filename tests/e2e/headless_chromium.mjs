// The headless back end driven by Debian's Chromium: the launch address, the page under
// its security policy, a command answered and an event received.
//   node headless_chromium.mjs <vantrel> <ui folder (for playwright-core)>
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, chmodSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [vantrel, uiDir] = process.argv.slice(2);
const require = createRequire(join(uiDir, "package.json"));
const { chromium } = require("playwright-core");

function fail(msg) {
  console.error("FAIL: " + msg);
  process.exit(1);
}

const dir = mkdtempSync(join(tmpdir(), "vantrel-chromium-"));
const home = join(dir, "home"), run = join(dir, "run");
mkdirSync(home);
mkdirSync(run);
chmodSync(run, 0o700);
const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: run };
for (const k of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DISPLAY"]) delete env[k];
const child = spawn(vantrel, ["--headless"], { env, stdio: ["ignore", "pipe", "inherit"] });
let browser;
const timer = setTimeout(() => fail("timed out"), 150000);

try {
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^Vantrel is running at (\S+)$/m);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error("vantrel exited with " + code)));
  });

  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic"],
    // playwright gives every launch a fresh, empty profile folder of its own

  });
  const page = await browser.newPage();
  const violations = [];
  page.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  const res = await page.goto(url, { waitUntil: "load" });
  if (!res || res.status() !== 200) fail("launch address answered " + (res && res.status()));
  if (new URL(page.url()).pathname !== "/" || new URL(page.url()).search !== "")
    fail("not redirected to /: " + page.url());
  const csp = res.headers()["content-security-policy"] || "";
  if (!csp.includes("connect-src 'self'")) fail("policy: " + csp);

  await page.waitForFunction(() => !!window.__vantrel, null, { timeout: 10000 });
  if ((await page.evaluate(() => window.__vantrel.os)) !== "linux") fail("os");
  const info = await page.evaluate(() => window.__vantrel.invoke("app_info", {}));
  if (!info || info.version !== "1.0.15") fail("app_info: " + JSON.stringify(info));
  const missing = await page.evaluate(() =>
    window.__vantrel.invoke("no_such_command", {}).then(() => "resolved", (e) => e));
  if (missing !== "Command no_such_command not found") fail("rejection: " + missing);

  // The stream is open once a probe event comes through it; then three events, in order.
  await page.evaluate(async () => {
    window.__seen = [];
    window.__probed = false;
    await window.__vantrel.listen("e2e-probe", () => (window.__probed = true));
    await window.__vantrel.listen("e2e-event", (p) => window.__seen.push(p));
  });
  await page.waitForFunction(
    () => window.__probed || void window.__vantrel.invoke("plugin:event|emit", { event: "e2e-probe", payload: null }),
    null, { polling: 100, timeout: 30000 });
  await page.evaluate(async () => {
    for (const n of [1, 2, 3])
      await window.__vantrel.invoke("plugin:event|emit", { event: "e2e-event", payload: { n } });
  });
  await page.waitForFunction(() => window.__seen.length >= 3, null, { timeout: 30000 });
  const got = await page.evaluate(() => window.__seen);
  if (JSON.stringify(got) !== '[{"n":1},{"n":2},{"n":3}]') fail("events: " + JSON.stringify(got));

  // The page may not reach any other address: the policy blocks it.
  const blocked = await page.evaluate(() =>
    fetch("http://127.0.0.1:9/").then(() => "reached", () => "blocked"));
  if (blocked !== "blocked") fail("connect-src let a foreign address through");
  if (!violations.length) fail("no policy violation was reported for the foreign fetch");

  // The page's root was rendered by the front end.
  const text = await page.evaluate(() => document.body.innerText);
  if (!text.includes("Vantrel") && !(await page.$("#root > *")) && !(await page.$("#app")))
    fail("the page rendered nothing");
  console.log("headless chromium: ok");
} catch (e) {
  fail(e.stack || String(e));
} finally {
  clearTimeout(timer);
  if (browser) await browser.close();
  child.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
}
