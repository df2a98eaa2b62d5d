// The Memory screen in Chromium against the real `vantrel --headless`.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, startHeadless, stopProcess, until } from "./harness.mjs";

let run;
let home;
let browser;
let page;

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const card = (title) => page.locator("section.mem-card", { has: page.getByRole("heading", { name: title }) });

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  run = await startHeadless(home);
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
  await page.click(".vt-rail-item[data-view=memory]");
  await page.locator("[data-screen=memory]").waitFor();
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  if (home) rmSync(home, { recursive: true, force: true });
});

it("a fact typed in About you and Enter is stored as a user memory and shown in that card", async () => {
  const about = card("About you");
  await about.getByText("Nothing yet").waitFor();
  const field = about.getByRole("textbox", { name: "About you" });
  await field.fill("  I live in Busan  ");
  await field.press("Enter");
  await about.locator(".mem-row", { hasText: "I live in Busan" }).waitFor();
  assert.equal(await field.inputValue(), "");
  assert.equal(await card("Notes").locator(".mem-row").count(), 0);
  const list = await invoke("memories_list");
  assert.deepEqual(
    list.map((m) => [m.target, m.content]),
    [["user", "I live in Busan"]],
  );

  // Editing it empty is refused by the back end: the row stays open with what was typed.
  // The blanks are typed the moment the field opens, before the browser paints it: what is
  // typed then is kept, not replaced by the stored text.
  await page.evaluate(async () => {
    document.querySelector('section.mem-card[data-target="user"] button[aria-label="Edit"]').click();
    await new Promise((r) => queueMicrotask(r));
    const input = document.querySelector(".mem-row-editing input");
    input.value = "   ";
    input.dispatchEvent(new InputEvent("input", { bubbles: true }));
  });
  const edit = about.locator(".mem-row-editing input");
  await about.getByRole("button", { name: "Save" }).click();
  await page.getByRole("alert").filter({ hasText: "Write 1 to 600 characters" }).waitFor();
  assert.equal(await edit.inputValue(), "   ");

  await edit.fill("I live in Seoul");
  await edit.press("Enter");
  await about.locator(".mem-row", { hasText: "I live in Seoul" }).waitFor();
  assert.deepEqual(
    (await invoke("memories_list")).map((m) => [m.target, m.content]),
    [["user", "I live in Seoul"]],
  );

  await about.getByRole("button", { name: "Delete" }).click();
  await about.getByText("Nothing yet").waitFor();
  assert.deepEqual(await invoke("memories_list"), []);
});

it("the learning switch and the personality are saved to the settings", async () => {
  const sw = page.getByRole("switch", { name: "Learn after tasks" });
  assert.equal(await sw.getAttribute("aria-checked"), "true");
  await sw.click();
  await until(async () => (await invoke("config_get")).autoReflect === false);
  assert.equal(await sw.getAttribute("aria-checked"), "false");

  const soul = card("Personality");
  const save = soul.getByRole("button", { name: "Save" });
  assert.equal(await save.isDisabled(), true);
  const text = soul.getByRole("textbox", { name: "Personality" });
  const stored = (await invoke("config_get")).soul;
  assert.equal(await text.inputValue(), stored);
  await text.fill(stored + "\nAlways answer in English.");
  assert.equal(await save.isDisabled(), false);
  await save.click();
  await page.getByRole("status").filter({ hasText: "Saved" }).waitFor();
  assert.equal((await invoke("config_get")).soul, stored + "\nAlways answer in English.");
  await page.waitForFunction((el) => el.disabled, await save.elementHandle());
});

it("Add double-clicked stores the fact once", async () => {
  const notes = card("Notes");
  const field = notes.getByRole("textbox", { name: "Notes" });
  await field.fill("The build runs on Fridays");
  await notes.getByRole("button", { name: "Add" }).dblclick();
  await notes.locator(".mem-row", { hasText: "The build runs on Fridays" }).waitFor();
  assert.equal(await field.inputValue(), "");
  const stored = (await invoke("memories_list")).filter((m) => m.content === "The build runs on Fridays");
  assert.deepEqual(stored.map((m) => m.target), ["memory"]);
  assert.equal(await notes.locator(".mem-row").count(), 1);
});
