// The agent editor and the agent strip on the fake page interface: readiness filling the
// request order, the file and folder dialogs, refused saves, documents of an existing agent.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { answerConfirm, bootAnswers, fakeBridge, openBrowser, servePage } from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await servePage();
  // Still characters: these tests are about the editor, not the animation.
  browser = await openBrowser({ reducedMotion: "reduce" });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const agent = (id, name, extra = {}) => ({
  id,
  name,
  description: "",
  instructions: "",
  color: "teal",
  priority: ["claude-code"],
  permissionMode: "acceptEdits",
  workdir: null,
  sort: 0,
  createdAt: 1,
  updatedAt: 1,
  ...extra,
});

const engines = (extra = {}) => ({
  claude: { installed: true, loggedIn: true },
  codex: { installed: false },
  opencode: { installed: true },
  anthropicKey: false,
  openaiKey: false,
  providers: {},
  ...extra,
});

async function open(answers = {}) {
  const page = await browser.context.newPage();
  await page.addInitScript(fakeBridge({ ...bootAnswers, config_get: {}, agents_list: [agent("a1", "Assistant")], engines_status: engines(), ...answers }));
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(server.url);
  await page.locator(".vt-strip").waitFor();
  return { page, errors };
}

const callsOf = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const order = (page) => page.locator(".vt-engine").evaluateAll((els) => els.map((e) => e.dataset.engine));
const answer = (page, cmd, value) => page.evaluate(([c, v]) => window.__answer(c, v), [cmd, value]);
const toast = (page, text) => page.locator(".vt-toast-text", { hasText: text }).waitFor();

async function newAgent(page) {
  await page.click(".vt-strip-add");
  await page.locator("[data-screen=agent]").waitFor();
  await page.getByRole("heading", { name: "New agent" }).waitFor();
}

describe("agent editor", () => {
  it("a new agent's request order follows the ready engines until the user changes it", async () => {
    const { page, errors } = await open({ engines_status: { held: true, value: engines() } });
    await newAgent(page);
    const create = page.getByRole("button", { name: "Create agent" });
    await page.getByText("No engines yet. Add one below and connect it right here.").waitFor();
    await page.getByText("Add at least one engine").waitFor();
    await page.getByLabel("Name").fill("Writer");
    assert.equal(await create.isDisabled(), true);

    await page.evaluate(() => window.__release("engines_status"));
    await page.locator(".vt-engine").nth(1).waitFor();
    assert.deepEqual(await order(page), ["claude-code", "opencode"]);
    assert.equal(await create.isEnabled(), true);
    assert.equal(await page.getByText("Add at least one engine").count(), 0);

    // the user's own change stops the filling: a later answer leaves the list alone
    await page.locator(".vt-engine[data-engine=claude-code]").hover();
    await page.locator(".vt-engine[data-engine=claude-code]").getByRole("button", { name: "Remove from priority" }).click();
    await page.locator(".vt-pill[data-engine=quorvane]").waitFor();
    await page.getByRole("button", { name: /^\d+ more$/ }).click();
    await page.locator(".vt-pill[data-engine=codex]").click();
    const codexStatus = page.locator(".vt-engine[data-engine=codex] .vt-engine-status");
    await codexStatus.getByText("Not installed").waitFor();
    await answer(page, "engines_status", engines({ codex: { installed: true, loggedIn: true } }));
    await codexStatus.getByRole("button", { name: "Check again" }).click();
    await codexStatus.getByText("Ready").waitFor();
    assert.deepEqual(await order(page), ["opencode", "codex"]);
    // the engine just added has its entry open, and it is made ready right there
    const panel = page.locator(".vt-engine[data-engine=codex] .vt-engine-panel");
    await panel.getByText("Connected. You can start a conversation.").waitFor();
    assert.equal(await panel.getByRole("button", { name: "Settings" }).count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("an engine is connected in its open entry, and a visit to Settings keeps the half-made agent", async () => {
    const saved = agent("a9", "Helper", { instructions: "Answer briefly.", priority: ["anthropic"] });
    const { page, errors } = await open({
      engines_status: engines({ claude: { installed: false }, opencode: { installed: false } }),
      secret_set: null,
      agent_save: saved,
    });
    await newAgent(page);
    await page.getByLabel("Name").fill("Helper");
    await page.getByLabel("Instructions").fill("Answer briefly.");
    await page.locator(".vt-pill[data-engine=anthropic]").click();
    const entry = page.locator(".vt-engine[data-engine=anthropic]");
    await entry.locator(".vt-engine-panel").getByText("Paste an API key from the Anthropic Console.", { exact: false }).waitFor();

    // Settings and back: the name, the instructions, the engine and its open entry are kept
    await page.click(".vt-rail-item[data-view=settings]");
    await page.locator("[data-screen=settings]").waitFor();
    await page.click(".vt-rail-item[data-view=chat]");
    await newAgent(page);
    assert.equal(await page.getByLabel("Name").inputValue(), "Helper");
    assert.equal(await page.getByLabel("Instructions").inputValue(), "Answer briefly.");
    assert.deepEqual(await order(page), ["anthropic"]);

    const key = entry.getByLabel("API key");
    assert.equal(await key.getAttribute("placeholder"), "sk-ant-…");
    await key.fill("  sk-ant-test  ");
    await answer(page, "engines_status", engines({ claude: { installed: false }, opencode: { installed: false }, anthropicKey: true }));
    await entry.getByRole("button", { name: "Save" }).click();
    await toast(page, "Saved");
    await entry.getByText("Connected. You can start a conversation.").waitFor();
    await entry.locator(".vt-engine-status").getByText("Ready").waitFor();
    assert.deepEqual(await callsOf(page, "secret_set"), [{ name: "anthropic-api-key", value: "sk-ant-test" }]);

    await answer(page, "agents_list", [agent("a1", "Assistant"), saved]);
    await page.getByRole("button", { name: "Create agent" }).click();
    await toast(page, "Created Helper");
    const [save] = await callsOf(page, "agent_save");
    assert.equal(save.input.instructions, "Answer briefly.");
    assert.deepEqual(save.input.priority, ["anthropic"]);
    // made: a new agent starts empty again
    await newAgent(page);
    assert.equal(await page.getByLabel("Name").inputValue(), "");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("documents and the folder of a new agent wait for the first save", async () => {
    const saved = agent("a9", "Reader", { color: "teal", priority: ["claude-code", "opencode"], workdir: "/home/u/project" });
    const { page } = await open({ agent_save: saved, agent_docs_add: 1 });
    await newAgent(page);
    await page.getByLabel("Name").fill("  Reader  ");

    await answer(page, "plugin:dialog|open", ["/docs/notes.txt", "/docs/notes.txt", "/docs/plan.pdf"]);
    await page.getByRole("button", { name: "Add documents" }).click();
    await page.locator(".vt-doc", { hasText: "plan.pdf" }).waitFor();
    await answer(page, "plugin:dialog|open", "/docs/plan.pdf");
    await page.getByRole("button", { name: "Add documents" }).click();
    await page.getByRole("button", { name: "Remove notes.txt" }).click();
    await page.locator(".vt-doc", { hasText: "notes.txt" }).waitFor({ state: "detached" });
    assert.deepEqual(await page.locator(".vt-doc-name").allTextContents(), ["plan.pdf"]);
    assert.equal(await page.locator(".vt-doc-size").count(), 0, "no size before the copy exists");

    await answer(page, "plugin:dialog|open", "/home/u/project");
    await page.getByRole("button", { name: "Its document space" }).click();
    await page.getByRole("button", { name: "/home/u/project" }).waitFor();
    await answer(page, "plugin:dialog|open", null);
    await page.getByRole("button", { name: "/home/u/project" }).click(); // cancelled: kept
    const dialogs = await callsOf(page, "plugin:dialog|open");
    assert.deepEqual(dialogs.map((a) => [a.options.directory, a.options.multiple]), [
      [false, true],
      [false, true],
      [true, false],
      [true, false],
    ]);

    await answer(page, "agents_list", [agent("a1", "Assistant"), saved]);
    await page.getByRole("button", { name: "Create agent" }).click();
    await page.locator("[data-screen=chat]").waitFor();
    await toast(page, "Created Reader");
    const [save] = await callsOf(page, "agent_save");
    assert.deepEqual(save, {
      id: null,
      input: {
        name: "Reader",
        description: "",
        instructions: "",
        color: "teal",
        priority: ["claude-code", "opencode"],
        permissionMode: "acceptEdits",
        workdir: "/home/u/project",
      },
    });
    assert.deepEqual(await callsOf(page, "agent_docs_add"), [{ id: "a9", paths: ["/docs/plan.pdf"] }]);
    assert.equal(await page.getAttribute(".vt-strip-tile[data-agent=a9]", "aria-current"), "true");
    await page.close();
  });

  it("a refused save keeps what was typed and names the back end's reason", async () => {
    const refusal = { code: "VALIDATION_ERROR", message: "Up to 50 agents", status: 400, details: null };
    const { page } = await open({ agent_save: { rejected: refusal }, "plugin:dialog|open": "/docs/a.txt" });
    await newAgent(page);
    await page.getByLabel("Name").fill("Fifty-first");
    await page.getByLabel("What it is for").fill("One too many");
    await page.getByRole("button", { name: "Add documents" }).click();
    await page.locator(".vt-doc", { hasText: "a.txt" }).waitFor();
    await page.getByRole("button", { name: "Create agent" }).click();
    await toast(page, "Up to 50 agents");
    assert.equal(await page.getByLabel("Name").inputValue(), "Fifty-first");
    assert.equal(await page.getByLabel("What it is for").inputValue(), "One too many");
    assert.equal(await page.locator(".vt-doc", { hasText: "a.txt" }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "Create agent" }).isEnabled(), true);
    assert.deepEqual(await callsOf(page, "agent_docs_add"), []);
    await page.close();
  });

  it("an existing agent's documents, document space and deletion", async () => {
    const { page } = await open({
      agents_list: [agent("a1", "Assistant"), agent("a2", "Second", { color: "rose" })],
      agent_docs: { knowledge: [{ name: "notes.txt", size: 1536 }], files: [{ name: "out.md", size: 0 }] },
      agent_docs_add: 2,
      agent_doc_remove: null,
      agent_open_folder: null,
      agent_delete: null,
      "plugin:dialog|open": ["/x/a.txt", "/x/b.txt"],
    });
    await page.dblclick(".vt-strip-tile[data-agent=a1]");
    await page.getByRole("heading", { name: "No unsaved changes" }).waitFor();
    assert.equal(await page.getByLabel("Name").inputValue(), "Assistant");
    await page.locator(".vt-doc", { hasText: "notes.txt" }).getByText("1.5 KB").waitFor();
    assert.equal(await page.locator(".vt-doc", { hasText: "out.md" }).locator(".vt-doc-size").count(), 0);
    assert.equal(await page.getByRole("button", { name: "Save" }).isDisabled(), true);

    await page.getByRole("button", { name: "Add documents" }).click();
    await toast(page, "Added 2 document(s)");
    assert.deepEqual(await callsOf(page, "agent_docs_add"), [{ id: "a1", paths: ["/x/a.txt", "/x/b.txt"] }]);
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === "agent_docs").length >= 2);

    await page.locator(".vt-docs-block[data-docs=files]").getByRole("button", { name: "Remove out.md" }).click();
    assert.equal(await answerConfirm(page), "Delete out.md from the document space?");
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "agent_doc_remove"));
    assert.deepEqual(await callsOf(page, "agent_doc_remove"), [{ id: "a1", kind: "files", name: "out.md" }]);
    await page.getByRole("button", { name: "Open folder" }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "agent_open_folder"));
    assert.deepEqual(await callsOf(page, "agent_open_folder"), [{ id: "a1", kind: "files" }]);

    await page.getByRole("button", { name: "Delete agent" }).click();
    assert.equal(
      await answerConfirm(page, false),
      "Delete Assistant? Its conversations move to your first agent. Its document folder stays on this computer.",
    );
    assert.deepEqual(await callsOf(page, "agent_delete"), []);
    await page.getByRole("button", { name: "Delete agent" }).click();
    await answerConfirm(page);
    await page.locator("[data-screen=chat]").waitFor();
    assert.deepEqual(await callsOf(page, "agent_delete"), [{ id: "a1" }]);
    await page.close();
  });

  it("a click on a tile picks the agent, the running agent's tile thinks", async () => {
    const { page } = await open({
      agents_list: [agent("a1", "Assistant"), agent("a2", "Second", { color: "rose", description: "Writes things" })],
      sessions_list: [{ id: "s1", title: "Draft", agentId: "a2" }],
      run_list: ["s1"],
    });
    const second = page.locator(".vt-strip-tile[data-agent=a2]");
    assert.equal(await second.getAttribute("title"), "Writes things");
    assert.equal(await page.getAttribute(".vt-strip-tile[data-agent=a1]", "aria-current"), "true");
    await second.click();
    await page.waitForFunction(() => document.querySelector(".vt-strip-tile[data-agent=a2]")?.getAttribute("aria-current") === "true");
    assert.equal(await page.locator(".vt-strip-tile[data-agent]").count(), 2);
    assert.equal(await page.getAttribute(".vt-strip-tile[data-agent=a2] .vt-avatar", "data-avatar"), "rose");
    assert.equal(await page.getAttribute(".vt-strip-tile[data-agent=a2] .vt-avatar", "data-motion"), "thinking");
    assert.equal(await page.getAttribute(".vt-strip-tile[data-agent=a1] .vt-avatar", "data-motion"), "idle");
    await page.close();
  });
});
