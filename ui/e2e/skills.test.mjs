// The Skills screen and the gallery in Chromium against the real `vantrel --headless`,
// whose account service is the stub of tests/peers (STUB_ACCOUNT_SERVER).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, startHeadless, stopProcess } from "./harness.mjs";

let stub;
let stubUrl;
let run;
let home;
let browser;
let page;

// The stub with its sample gallery; it serves until its standard input closes.
async function startStub() {
  const bin = process.env.STUB_ACCOUNT_SERVER;
  assert.ok(bin && existsSync(bin), `STUB_ACCOUNT_SERVER must name the stub binary (got ${bin})`);
  const proc = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/PORT (\d+)/);
      if (m) resolve(m[1]);
    });
    proc.on("exit", (code) => reject(new Error(`stub exited with ${code}: ${out}`)));
  });
  return { proc, url: `http://127.0.0.1:${port}` };
}

const stubRequests = async () => (await fetch(`${stubUrl}/__stub/requests`)).json();
const stubAnswer = (answer) =>
  fetch(`${stubUrl}/__stub/answer`, { method: "POST", body: JSON.stringify(answer) }).then((r) => assert.ok(r.ok));

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const saveSkill = (name, description, body) => invoke("skill_save", { name, description, body });
const skillNames = async () => (await invoke("skills_list")).map((s) => s.name);
const screen = () => page.locator("[data-screen=skills]");
const dialog = () => page.getByRole("alertdialog");

// The page's commands from now on, in the order they went out (the bridge itself is
// frozen, so they are read off its requests).
function recordCalls() {
  const calls = [];
  page.on("request", (r) => {
    if (!r.url().includes("/__shell/invoke")) return;
    const body = JSON.parse(r.postData() ?? "{}");
    calls.push([body.cmd, body.args]);
  });
  return calls;
}

async function openSkills() {
  await page.click(".vt-rail-item[data-view=chat]");
  await page.click(".vt-rail-item[data-view=skills]");
  await screen().getByRole("heading", { name: "Skills", exact: true }).waitFor();
}

async function openSkill(name) {
  await screen().locator(".sk-row", { hasText: name }).click();
  await page.getByRole("button", { name: "Save skill" }).waitFor();
}

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  stub = await startStub();
  stubUrl = stub.url;
  home = mkdtempSync(join(tmpdir(), "vantrel-home-"));
  run = await startHeadless(home, { QUORVANE_API_URL: `${stubUrl}/` });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
  await openSkills();
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  stub?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("a new skill: the name is shaped as typed, a failed save keeps what was typed", async () => {
  await screen().getByText("No skills yet.", { exact: false }).waitFor();
  await page.getByRole("button", { name: "New skill" }).click();
  const name = page.getByRole("textbox", { name: "Skill name" });
  await name.pressSequentially("My Skill!");
  assert.equal(await name.inputValue(), "my-skill-");

  await name.fill("weekly-report");
  const description = page.getByPlaceholder("Write the Monday status report", { exact: false });
  const tooLong = "d".repeat(1025);
  await description.fill(tooLong);
  await page.locator(".sk-body-input").fill("Read git log.\nWrite the report.");
  await page.getByRole("button", { name: "Save skill" }).click();
  await page.getByRole("alert").filter({ hasText: "A skill needs a one-line description" }).waitFor();
  assert.equal(await name.inputValue(), "weekly-report");
  assert.equal(await description.inputValue(), tooLong);
  assert.deepEqual(await skillNames(), []);

  await description.fill("Write the Monday report");
  await page.getByRole("button", { name: "Save skill" }).click();
  await screen().locator(".sk-row", { hasText: "weekly-report" }).waitFor();
  assert.equal(
    await invoke("skill_get", { name: "weekly-report" }),
    "---\nname: weekly-report\ndescription: Write the Monday report\n---\n\nRead git log.\nWrite the report.\n",
  );
  await screen().getByText("/.claude/skills", { exact: false }).waitFor();
});

it("a rename saves the new name and then deletes the old; onto an existing skill it asks first", async () => {
  await saveSkill("tidy", "Tidy the downloads", "Sort by type.");
  await openSkills();
  await openSkill("weekly-report");
  const name = page.getByRole("textbox", { name: "Skill name" });
  await name.fill("tidy");
  await page.getByRole("button", { name: "Save skill" }).click();
  await dialog().getByText("These skills already exist and will be replaced: tidy").waitFor();
  await dialog().getByRole("button", { name: "Cancel" }).click();
  assert.equal(await dialog().count(), 0);
  assert.equal(await name.inputValue(), "tidy", "still in the editor");
  assert.equal((await invoke("skills_list")).find((s) => s.name === "tidy").description, "Tidy the downloads");

  const calls = recordCalls();
  await name.fill("monday-report");
  await page.getByRole("button", { name: "Save skill" }).click();
  await screen().locator(".sk-row", { hasText: "monday-report" }).waitFor();
  const writes = calls.filter(([c]) => c === "skill_save" || c === "skill_delete");
  assert.deepEqual(
    writes.map(([c, a]) => [c, a.name]),
    [
      ["skill_save", "monday-report"],
      ["skill_delete", "weekly-report"],
    ],
  );
  assert.deepEqual(await skillNames(), ["monday-report", "tidy"]);
});

it("editing the description keeps the other front-matter fields", async () => {
  await saveSkill("pdf", "Fill PDFs", "---\nname: pdf\ndescription: Fill PDFs\nlicense: MIT\n---\n\nUse the form tool.");
  await openSkills();
  await openSkill("pdf");
  assert.equal(await page.locator(".sk-body-input").inputValue(), "Use the form tool.");
  await page.getByText("No changes").waitFor();
  await page.getByPlaceholder("Write the Monday status report", { exact: false }).fill("Fill and sign PDF forms");
  await page.getByText("Unsaved changes").waitFor();
  await page.getByRole("button", { name: "Save skill" }).click();
  await screen().locator(".sk-row", { hasText: "Fill and sign PDF forms" }).waitFor();
  assert.equal(
    await invoke("skill_get", { name: "pdf" }),
    "---\nname: pdf\ndescription: Fill and sign PDF forms\nlicense: MIT\n---\n\nUse the form tool.",
  );
});

it("the gallery lists the stub's skills; Add all asks once for the two that exist and saves both", async () => {
  await saveSkill("pdf-fill", "old", "old");
  await saveSkill("pdf-merge", "old", "old");
  await openSkills();
  await page.getByRole("button", { name: "Browse gallery" }).click();
  const item = (name) => page.locator(".gl-item", { hasText: name });
  await item("PDF Tools").waitFor();
  assert.match(await item("PDF Tools").innerText(), /acme\/pdf-skills[\s\S]*2 skills[\s\S]*10k[\s\S]*1\.2k/);
  assert.match(await item("Deep Research").innerText(), /Dana Lee[\s\S]*1 skill\b[\s\S]*999/);
  assert.match(await item("Slide Maker").innerText(), /decks[\s\S]*1\.2k/);

  await item("PDF Tools").click();
  const addAll = page.getByRole("button", { name: "Add all (2)" });
  await addAll.waitFor();
  assert.equal(await page.getByRole("button", { name: "Replace" }).count(), 2);
  await page.getByText("Only SKILL.md is added.", { exact: false }).waitFor();
  await addAll.click();
  await dialog().getByText("These skills already exist and will be replaced: pdf-fill, pdf-merge").waitFor();
  await dialog().getByRole("button", { name: "Confirm" }).click();
  const done = page.locator(".gl-detail-side").getByRole("button", { name: "Added" });
  await done.waitFor();
  assert.equal(await done.isDisabled(), true);
  assert.equal(await page.locator(".gl-entries").getByRole("button", { name: "Added" }).count(), 2);
  assert.equal(await dialog().count(), 0);

  const skills = Object.fromEntries((await invoke("skills_list")).map((s) => [s.name, s.description]));
  assert.equal(skills["pdf-fill"], "Fill the fields of a PDF form");
  assert.equal(skills["pdf-merge"], "pdf-merge", "a blank description becomes the skill's name");
  assert.equal(
    await invoke("skill_get", { name: "pdf-merge" }),
    "---\nname: pdf-merge\ndescription: pdf-merge\n---\n\nMerge the files in the order given.\n",
  );
});

it("a failing gallery shows the service's message with Retry; no request carries credentials", async () => {
  await page.getByRole("button", { name: "Back to results" }).click();
  await page.locator(".gl-item", { hasText: "PDF Tools" }).waitFor();
  await stubAnswer({ path: "/api/skills/", status: 500, body: { message: "down" } });
  await page.getByRole("radio", { name: "Latest" }).click();
  const box = page.locator(".gl-error");
  await box.getByText("Couldn't load the gallery: down").waitFor();
  await box.getByRole("button", { name: "Retry" }).click();
  // The newest first once the retried page is in (the last one shown was by popularity).
  await page.locator(".gl-items li:first-child .gl-item", { hasText: "Deep Research" }).waitFor();
  assert.equal(await box.count(), 0);

  const requests = await stubRequests();
  const lines = requests.map((r) => r.line.split(" ").slice(0, 2).join(" "));
  assert.ok(lines.includes("GET /api/skills/?limit=24&sort=popular"), lines.join("\n"));
  assert.ok(lines.includes("GET /api/skills/pdf-tools"), lines.join("\n"));
  assert.equal(lines.filter((l) => l === "GET /api/skills/?limit=24&sort=latest").length, 2, lines.join("\n"));
  for (const r of requests) {
    assert.equal(r.headers.authorization, undefined, r.line);
    assert.equal(r.headers["x-agent-cloud-token"], undefined, r.line);
  }
});
