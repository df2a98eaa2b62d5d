// The Office screen's time-line on the fake bridge: a task's detail card as Chromium draws it.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { bootAnswers, fakeBridge, openBrowser, servePage, uniqueColours } from "./harness.mjs";

let server;
let browser;
let dir;

before(async () => {
  server = await servePage();
  browser = await openBrowser();
  dir = mkdtempSync(join(tmpdir(), "vantrel-monitor-"));
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const now = Date.now();
const task = {
  id: "t1", agentId: "a1", sessionId: "s1", title: "Tidy the notes", origin: "desktop", status: "done",
  startedAt: now - 300_000, endedAt: now - 120_000, updatedAt: now - 120_000, services: ["files"],
  steps: ["Read notes.md", "Wrote a much longer step that goes on and on so that it is cut at the end of its line, as one line each must be, and then some more words to be sure it runs past the column", "Saved tidy.md"],
  note: null, waiting: null, toolCount: 3, errorCount: 0, inputTokens: 1200, outputTokens: 300, afterTaskId: null,
};

it("the detail card's steps are a numbered list whose numbers show, each step one line", async () => {
  const page = await browser.context.newPage();
  await page.addInitScript(
    fakeBridge({
      ...bootAnswers,
      monitor_timeline: { now, tickSec: 15, tasks: [task] },
      monitor_task: { task, samples: [] },
    }),
  );
  await page.goto(server.url);
  await page.locator(".vt-rail").waitFor();
  await page.click(".vt-rail-item[data-view=monitor]");
  await page.locator('[data-task-id="t1"]').click();
  const steps = page.locator('[data-task-detail="t1"] ol.mon-steps');
  await steps.waitFor();
  // The card is below the office: brought into view, where a clip of the page can be taken.
  await steps.scrollIntoViewIfNeeded();
  if (process.env.E2E_SHOTS) await page.locator('[data-task-detail="t1"]').screenshot({ path: join(process.env.E2E_SHOTS, "monitor-steps.png") });
  const items = steps.locator("li");
  assert.equal(await items.count(), 3);
  const list = await steps.boundingBox();
  for (let i = 0; i < 3; i++) {
    const item = await items.nth(i).boundingBox();
    // The number stands in the list's indent, left of its item: ink there, not bare card.
    const shot = join(dir, `marker-${i}.png`);
    await page.screenshot({ path: shot, clip: { x: list.x, y: item.y, width: item.x - list.x, height: item.height } });
    assert.ok(uniqueColours(shot) > 2, `step ${i + 1} shows its number`);
    // One line each: the long step is cut, not wrapped.
    assert.ok(item.height < 24, `step ${i + 1} is one line (${item.height} px)`);
  }
  await page.close();
});
