// A tab that falls behind its events, against the real `vantrel --headless`: its page is held
// still (in the debugger) while 96 MiB of events are emitted; the program ends the tab's
// stream rather than keep them, the tab opens it again once it goes on, and reads again what
// changed meanwhile, without a reload.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, startHeadless, stopProcess, until } from "./harness.mjs";

let home;
let run;
let browser;
let page;

const rssMB = () => Number(readFileSync(`/proc/${run.proc.pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/)[1]) / 1024;

// Commands from outside the page, with the page's own session and key: what another tab of
// the same browser sends.
async function outsideCaller() {
  const base = new URL(run.url).origin;
  const cookie = (await browser.context.cookies(base)).map((c) => `${c.name}=${c.value}`).join("; ");
  const init = await (await fetch(base + "/__shell/init.js", { headers: { cookie } })).text();
  const key = init.match(/"key":"([^"]+)"/)[1];
  return async (cmd, args) => {
    const res = await fetch(base + "/__shell/invoke", {
      method: "POST",
      headers: { cookie, "content-type": "application/json" },
      body: JSON.stringify({ cmd, key, args }),
    });
    const answer = await res.json();
    assert.ok("ok" in answer, `${cmd}: ${JSON.stringify(answer).slice(0, 200)}`);
    return answer.ok;
  };
}

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  home = mkdtempSync(join(tmpdir(), "vantrel-slow-tab-"));
  // Under AddressSanitizer freed memory waits in its quarantine and counts in the resident
  // size: a small one keeps the memory figure about the program (other builds ignore it).
  run = await startHeadless(home, { VANTREL_SECRET_STORE: "memory", ASAN_OPTIONS: "quarantine_size_mb=4" });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  if (home) rmSync(home, { recursive: true, force: true });
});

it("a tab held still while events pour in gets its stream back and shows what changed meanwhile; the memory stays put", async () => {
  const call = await outsideCaller();
  await page.evaluate(() => {
    window.__seen = [];
    return window.__vantrel.listen("e2e-after", (p) => window.__seen.push(p));
  });
  const rest = rssMB();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Debugger.enable");
  // The page stops at its next line of script (the first event it is handed) and takes
  // nothing more until it goes on.
  await cdp.send("Debugger.pause");
  const pad = "x".repeat(64 * 1024);
  let peak = rest;
  for (let i = 0; i < 1500; i++) {
    await call("plugin:event|emit", { event: "e2e-flood", payload: { i, pad } });
    if (i % 50 === 0) peak = Math.max(peak, rssMB());
  }
  peak = Math.max(peak, rssMB());
  assert.ok(peak - rest < 64, `resident memory ${rest.toFixed(1)} MB at rest, ${peak.toFixed(1)} MB at the peak`);
  // Meanwhile, from another tab: a new agent, which this page learns of only by reading.
  await call("agent_save", { id: null, input: { name: "Imogen", color: "teal", priority: ["anthropic"] } });

  await cdp.send("Debugger.resume");
  await cdp.send("Debugger.disable");
  await page.getByText("Imogen").first().waitFor({ timeout: 30_000 });
  // The stream is open again: an event sent now arrives, and commands are answered.
  await until(async () => {
    await call("plugin:event|emit", { event: "e2e-after", payload: "here" });
    return (await page.evaluate(() => window.__seen.length)) > 0;
  }, 30_000);
  const info = await page.evaluate(() => window.__vantrel.invoke("app_info", {}));
  assert.equal(typeof info.version, "string");
});
