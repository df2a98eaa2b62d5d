// The updater in Settings > About, in Chromium against the real `vantrel --headless`, whose
// release storage is the stub of tests/peers (STUB_RELEASE_SERVER) serving a manifest signed
// here with a key made for this run.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openBrowser, portFile, quietPort, startHeadless, stopProcess, until } from "./harness.mjs";

let stub;
let run;
let home;
let browser;
let page;

// The stub serving `folder`, pacing each 64 KiB so the progress can be watched.
async function startStub(folder) {
  const bin = process.env.STUB_RELEASE_SERVER;
  assert.ok(bin && existsSync(bin), `STUB_RELEASE_SERVER must name the stub binary (got ${bin})`);
  const proc = spawn(bin, [folder, "400"], { stdio: ["pipe", "pipe", "inherit"] });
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

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  home = mkdtempSync(join(tmpdir(), "vantrel-update-"));
  const folder = join(home, "releases");
  mkdirSync(folder);
  stub = await startStub(folder);

  const archive = randomBytes(700_000);
  writeFileSync(join(folder, "vantrel-9.9.9-linux.tar.gz"), archive);
  const manifest = JSON.stringify({
    version: "9.9.9",
    url: `${stub.url}/vantrel-9.9.9-linux.tar.gz?token=t0k3n`,
    size: archive.length,
    sha512: createHash("sha512").update(archive).digest("base64"),
  });
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  writeFileSync(join(folder, "latest-linux.json"), manifest);
  writeFileSync(join(folder, "latest-linux.json.sig"), sign(null, Buffer.from(manifest), privateKey).toString("base64") + "\n");
  const rawKey = publicKey.export({ format: "der", type: "spki" }).subarray(-32).toString("base64");

  run = await startHeadless(home, {
    AGENT_UPDATE_MANIFEST_URL: `${stub.url}/latest-linux.json`,
    AGENT_UPDATE_PUBLIC_KEY: rawKey,
  });
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  stub?.proc.stdin.end();
  if (home) rmSync(home, { recursive: true, force: true });
});

it("a signed newer release downloads with a percentage, then offers Update now", async () => {
  await page.click(".vt-rail-item[data-view=settings]");
  const about = page.locator("[data-screen=settings] [data-section=about]");
  await about.getByText("Version 1.0.15", { exact: true }).waitFor();
  const button = about.getByRole("button", { name: "Update now" });

  await about.getByText(/^Downloading… \d+%$/).waitFor({ timeout: 30_000 });
  assert.equal(await button.isDisabled(), true, "disabled while downloading");

  await about.getByText("Version 9.9.9 is available").waitFor({ timeout: 60_000 });
  await about.getByText("Running tasks stop while the app restarts.").waitFor();
  assert.equal(await button.isEnabled(), true);
  await page.screenshot({ path: join(home, "update-ready.png") });

  // The archive lies under its own name, without the address's query.
  const updates = join(home, "cache", "kr.quorvane.agent", "updates");
  assert.deepEqual(readdirSync(updates), ["vantrel-9.9.9-linux.tar.gz"]);
  const status = await page.evaluate(() => window.__vantrel.invoke("update_check", {}));
  assert.deepEqual(status, { current: "1.0.15", latest: "9.9.9", available: true, automatic: true, ready: true });
});

it("a build without a release key says its updates are off and asks no one", async () => {
  // The address is taken (a loopback one), but nothing may reach it without a key.
  let requests = 0;
  const storage = createServer((req, res) => {
    requests += 1;
    res.writeHead(404).end();
  });
  await new Promise((r) => storage.listen(0, "127.0.0.1", r));
  const offHome = mkdtempSync(join(tmpdir(), "vantrel-update-off-"));
  const env = { AGENT_UPDATE_MANIFEST_URL: `http://127.0.0.1:${storage.address().port}/latest-linux.json` };
  const off = await startHeadless(offHome, env);
  const offPage = await browser.context.newPage();
  try {
    await offPage.goto(off.url);
    await offPage.locator(".vt-rail").waitFor({ timeout: 30_000 });
    await offPage.click(".vt-rail-item[data-view=settings]");
    const about = offPage.locator("[data-screen=settings] [data-section=about]");
    await about.getByText("Updates are off in this build.", { exact: false }).waitFor({ timeout: 30_000 });
    assert.equal(await about.getByRole("button").count(), 0, "nothing to check or install");
    await offPage.screenshot({ path: join(offHome, "update-off.png") });
    const answer = await offPage.evaluate(() =>
      window.__vantrel.invoke("update_check", {}).then(
        () => null,
        (e) => e.code,
      ),
    );
    assert.equal(answer, "UPDATES_OFF");
    assert.equal(requests, 0);
  } finally {
    await offPage.close();
    await stopProcess(off.proc);
    storage.close();
    rmSync(offHome, { recursive: true, force: true });
  }
});

// A release folder of its own with a key made for it: `publish` writes the archive and its
// signed manifest (with `sha512` in place of the archive's own when given).
function releaseFolder(root, stubUrl) {
  const folder = join(root, "releases");
  mkdirSync(folder, { recursive: true });
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  return {
    folder,
    key: publicKey.export({ format: "der", type: "spki" }).subarray(-32).toString("base64"),
    publish(archive, sha512) {
      writeFileSync(join(folder, "vantrel-9.9.9-linux.tar.gz"), archive);
      const manifest = JSON.stringify({
        version: "9.9.9",
        url: `${stubUrl()}/vantrel-9.9.9-linux.tar.gz`,
        size: archive.length,
        sha512: sha512 ?? createHash("sha512").update(archive).digest("base64"),
      });
      writeFileSync(join(folder, "latest-linux.json"), manifest);
      writeFileSync(join(folder, "latest-linux.json.sig"), sign(null, Buffer.from(manifest), privateKey).toString("base64") + "\n");
    },
  };
}

const errorToasts = (p) => p.locator(".vt-toast-error").allTextContents();

it("a download that does not match the release says so and offers Check, which downloads it again", async () => {
  const root = mkdtempSync(join(tmpdir(), "vantrel-update-bad-"));
  let own;
  let app;
  const tab = await browser.context.newPage();
  try {
    const release = releaseFolder(root, () => own.url);
    own = await startStub(release.folder);
    const archive = randomBytes(200_000);
    release.publish(archive, createHash("sha512").update("something else").digest("base64"));
    app = await startHeadless(root, {
      AGENT_UPDATE_MANIFEST_URL: `${own.url}/latest-linux.json`,
      AGENT_UPDATE_PUBLIC_KEY: release.key,
    });
    await tab.goto(app.url);
    await tab.locator(".vt-rail").waitFor({ timeout: 30_000 });
    await tab.click(".vt-rail-item[data-view=settings]");
    const about = tab.locator("[data-screen=settings] [data-section=about]");
    await about.getByText("Version 9.9.9 is available").waitFor({ timeout: 60_000 });
    await about.getByRole("alert").getByText("Download failed: The downloaded file did not match the release.").waitFor({ timeout: 60_000 });
    assert.equal(await about.getByRole("button", { name: "Update now" }).count(), 0);
    const check = about.getByRole("button", { name: "Check for updates" });
    assert.equal(await check.isEnabled(), true);
    if (process.env.E2E_SHOTS) await about.screenshot({ path: join(process.env.E2E_SHOTS, "update-verify-failed.png") });

    // The release is put right: Check downloads it, and it can be installed.
    release.publish(archive);
    await check.click();
    const install = about.getByRole("button", { name: "Update now" });
    await install.waitFor({ timeout: 60_000 });
    await until(() => install.isEnabled(), 60_000);
    assert.equal(await about.getByRole("alert").count(), 0);
  } finally {
    await tab.close();
    if (app) await stopProcess(app.proc);
    own?.proc.stdin.end();
    rmSync(root, { recursive: true, force: true });
  }
});

it("Update now installs and the page says it restarts, with no failure; the restarted program's tab says where its address is", async () => {
  const root = mkdtempSync(join(tmpdir(), "vantrel-update-install-"));
  let own;
  let app;
  const tab = await browser.context.newPage();
  try {
    // The program runs from a folder of its own, which the update replaces: the build's
    // copy stays as it is (a second name for the same file).
    const program = join(root, "program");
    mkdirSync(program);
    try {
      linkSync(process.env.VANTREL_BIN, join(program, "vantrel"));
    } catch {
      copyFileSync(process.env.VANTREL_BIN, join(program, "vantrel"));
    }
    // The new release's program starts the real one again, on the same data folder.
    const staged = join(root, "staged");
    mkdirSync(staged);
    writeFileSync(join(staged, "vantrel"), `#!/bin/sh\nexec '${process.env.VANTREL_BIN}' "$@"\n`, { mode: 0o755 });
    const archive = execFileSync("tar", ["-czf", "-", "-C", staged, "vantrel"]);
    const release = releaseFolder(root, () => own.url);
    own = await startStub(release.folder);
    release.publish(archive);
    const port = await quietPort();
    mkdirSync(join(root, "data", "kr.quorvane.agent"), { recursive: true });
    writeFileSync(portFile(root), port + "\n");
    app = await startHeadless(
      root,
      { AGENT_UPDATE_MANIFEST_URL: `${own.url}/latest-linux.json`, AGENT_UPDATE_PUBLIC_KEY: release.key },
      { bin: join(program, "vantrel") },
    );

    await tab.goto(app.url);
    await tab.locator(".vt-rail").waitFor({ timeout: 30_000 });
    await tab.click(".vt-rail-item[data-view=settings]");
    const about = tab.locator("[data-screen=settings] [data-section=about]");
    const install = about.getByRole("button", { name: "Update now" });
    await install.waitFor({ timeout: 60_000 });
    await until(() => install.isEnabled(), 60_000);
    await install.click();

    await about.getByText("Installing. The app will restart.").waitFor();
    // The program comes back on the same address with a new key: a second start line.
    await until(() => app.output().match(/Vantrel is running at/g)?.length === 2, 60_000);
    const line = tab.getByRole("alert").filter({ hasText: "Vantrel restarted with the new version" });
    await line.waitFor({ timeout: 10_000 });
    await line.getByText("A new address was printed where Vantrel was started", { exact: false }).waitFor();
    assert.deepEqual(await errorToasts(tab), []);
    if (process.env.E2E_SHOTS) await tab.screenshot({ path: join(process.env.E2E_SHOTS, "update-restarted.png") });
    const second = app.output().match(/Vantrel is running at (http:\/\/127\.0\.0\.1:(\d+)\/\?launch=[\w-]+)/g)[1];
    assert.ok(second.includes(`:${port}/`), second);
  } finally {
    await tab.close();
    if (app) await stopProcess(app.proc);
    own?.proc.stdin.end();
    rmSync(root, { recursive: true, force: true });
  }
});
