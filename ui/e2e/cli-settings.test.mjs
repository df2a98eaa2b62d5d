// Settings > Engines against the real `vantrel --headless` with fake coding CLIs in the
// user's ~/.local/bin: the Codex card reads the fake's version and sign-in state, its sign-in
// shows the link the CLI prints, and Cancel ends the sign-in and returns to the button.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, startHeadless, stopProcess } from "./harness.mjs";

let home;
let app;
let browser;

function fake(dir, name, body) {
  const file = join(dir, name);
  writeFileSync(file, `#!/bin/sh\n${body}`);
  chmodSync(file, 0o755);
}

function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  home = mkdtempSync(join(tmpdir(), "vantrel-clis-"));
  const bin = join(home, ".local", "bin");
  mkdirSync(bin, { recursive: true });
  mkdirSync(join(home, "run"), { mode: 0o700 });
  fake(bin, "claude", `case "$*" in
  --version) echo "2.1.348 (Claude Code)" ;;
  "auth status") echo '{"loggedIn": true}' ;;
esac
`);
  fake(bin, "codex", `case "$*" in
  --version) echo "codex-cli 0.177.3" ;;
  "login status") echo "Not logged in" >&2; exit 1 ;;
  login)
    echo $$ > "${join(home, "login.pid")}"
    echo "Starting local login server on http://localhost:1455." >&2
    echo "Open https://auth.example.test/s?x=1. now" >&2
    exec sleep 300 ;;
esac
`);
  // No real CLI of the machine may be found before the fakes.
  app = await startHeadless(home, { PATH: "/usr/bin:/bin", VANTREL_SECRET_STORE: "memory" });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  if (app) await stopProcess(app.proc);
  if (home) rmSync(home, { recursive: true, force: true });
});

it("signs in to Codex from its card, shows the link, and Cancel returns to the button", async () => {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(app.url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
  await page.click(".vt-rail-item[data-view=settings]");
  const codex = page.locator("[data-cli-card=codex]");
  await codex.getByText("Installed codex-cli 0.177.3").waitFor({ timeout: 30_000 });
  await codex.getByText("Not signed in").first().waitFor();
  const claude = page.locator("[data-cli-card=claude]");
  await claude.getByText("Installed 2.1.348 (Claude Code)").waitFor();
  await claude.locator(".cli-card-head").getByText("Signed in").waitFor();
  await page.locator("[data-cli-card=opencode]").getByText("Not found").waitFor();
  await page.locator("[data-cli-card=opencode]").getByText("Install OpenCode").waitFor();

  await codex.locator(".cli-card-head").screenshot({ path: join(home, "card.png") });
  await codex.getByRole("button", { name: "Sign in with ChatGPT" }).first().click();
  await codex.getByText("Approve the sign-in in your browser…").waitFor();
  await codex.getByText("https://auth.example.test/s?x=1", { exact: true }).waitFor();
  // The fake's address is not a sign-in page the window may open.
  assert.equal(await codex.getByText("Open the sign-in page").count(), 0);
  const pid = Number(readFileSync(join(home, "login.pid"), "utf8"));
  assert.ok(alive(pid));

  await codex.getByRole("button", { name: "Cancel" }).click();
  await codex.getByRole("button", { name: "Sign in with ChatGPT" }).first().waitFor();
  assert.equal(await codex.locator(".vs-danger-box").count(), 0);
  // Cancel answers once the child has been ended; allow its reaping a moment.
  for (let i = 0; i < 400 && alive(pid); i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(!alive(pid), "the sign-in child is gone");
  assert.deepEqual(errors, []);
  await page.close();
});
