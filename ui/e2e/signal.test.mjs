// The Signal steps of the Bots screen in Chromium against the real `vantrel --headless`:
// installing the latest release from the release services' stub (INSTALLER_STUB_SERVER,
// whose Java runtime carries the fake signal-cli, FAKE_SIGNAL_CLI, as bin/java) with its
// progress bar, refused while the release's digest does not match the archive, then
// linking through the QR code of the URI the daemon handed out, and unlinking. The data folder
// is reached through a symbolic link, as on systems whose home is a link (/home -> /var/home).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import QRCode from "qrcode";
import { openBrowser, startHeadless, stopProcess, until } from "./harness.mjs";

const VERSION = "0.13.22";
const URI = "sgnl://linkdevice?uuid=e2e-AbC&pub_key=e2e%2FXyZ";
const ACCOUNT = "+15550001111";

let releases;
let env;
let run;
let home;
let browser;
let page;

async function startReleases() {
  const bin = process.env.INSTALLER_STUB_SERVER;
  const fake = process.env.FAKE_SIGNAL_CLI;
  assert.ok(bin && existsSync(bin), `INSTALLER_STUB_SERVER must name installer_stub_server (got ${bin})`);
  assert.ok(fake && existsSync(fake), `FAKE_SIGNAL_CLI must name fake_signal_cli (got ${fake})`);
  const proc = spawn(bin, [fake, VERSION], { stdio: ["ignore", "pipe", "inherit"] });
  const m = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const found = out.match(/PORT (\d+) CONTROL (\d+) SHA256 ([0-9a-f]{64})/);
      if (found) resolve(found);
    });
    proc.on("exit", (code) => reject(new Error(`installer_stub_server exited with ${code}`)));
  });
  return { proc, base: `http://127.0.0.1:${m[1]}`, control: `http://127.0.0.1:${m[2]}`, sha: m[3] };
}

const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
const screen = () => page.locator("[data-screen=bots]");
const panel = () => screen().locator(".bt-panel");
const toast = (text) => page.locator(".vt-toast", { hasText: text });

before(async () => {
  assert.ok(process.env.VANTREL_BIN && existsSync(process.env.VANTREL_BIN), "VANTREL_BIN must name the built binary");
  home = mkdtempSync(join(tmpdir(), "vantrel-signal-"));
  releases = await startReleases();
  mkdirSync(join(home, "var", "data"), { recursive: true });
  symlinkSync(join(home, "var", "data"), join(home, "data"));
  env = {
    XDG_DATA_HOME: join(home, "data"),
    VANTREL_SECRET_STORE: "memory",
    VANTREL_ENDPOINT_ADOPTIUM: releases.base,
    VANTREL_ENDPOINT_GITHUB: releases.base,
  };
  run = await startHeadless(home, env);
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  await page.click(".vt-rail-item[data-view=bots]");
  await screen().getByRole("tab", { name: /Signal/ }).click();
});

after(async () => {
  await browser?.close();
  if (run) await stopProcess(run.proc);
  if (releases) await stopProcess(releases.proc);
  if (home) rmSync(home, { recursive: true, force: true });
});

const digest = (mode) => fetch(`${releases.control}/__digest/${mode}`, { method: "POST" });

it("refuses a signal-cli archive that its release's digest does not match", async () => {
  await digest("wrong");
  await panel().getByRole("button", { name: "Install Signal support" }).click();
  // The Java download stops halfway at the stub: the bar shows where it is.
  const progress = panel().locator("[data-signal-progress]");
  await progress.getByText("Downloading the Java runtime 50%").waitFor();
  assert.equal(await progress.locator(".bt-bar-fill").getAttribute("style"), "width: 50%;");
  await fetch(`${releases.control}/__release`, { method: "POST" });
  await toast("The signal-cli download was corrupted (checksum mismatch). Try again.").waitFor({ timeout: 30_000 });
  await panel().getByRole("button", { name: "Install Signal support" }).waitFor();
  const { dataDir } = await invoke("app_info");
  assert.equal(existsSync(join(dataDir, "signal", "cli")), false);
  assert.equal(existsSync(join(dataDir, "signal", "download", "signal-cli.tar.gz")), false);
  assert.equal((await invoke("signal_status")).installed, false);
});

it("installs with a progress bar and shows the installed version", async () => {
  await digest("right");
  await panel().getByRole("button", { name: "Install Signal support" }).click();
  await toast(`signal-cli ${VERSION} installed`).waitFor({ timeout: 30_000 });
  await panel().getByText(`signal-cli ${VERSION} installed`).waitFor();
  await panel().getByRole("button", { name: "Update" }).waitFor();
  assert.deepEqual(await invoke("signal_status"), { installed: true, version: VERSION, installing: false, account: null });
});

it("links through the QR code of the daemon's URI", async () => {
  const { dataDir } = await invoke("app_info");
  const bin = join(dataDir, "signal", "jre", "jdk-25-jre", "bin");
  writeFileSync(join(bin, "fake.json"), JSON.stringify({ uri: URI, number: ACCOUNT, hold_finish: true }));

  await panel().getByRole("button", { name: "Show the link code" }).click();
  const qr = panel().getByRole("img", { name: "Signal link code" });
  await qr.waitFor({ timeout: 30_000 });
  await panel().getByText("Scan this with Signal on your phone. Waiting…").waitFor();
  assert.match(await qr.getAttribute("src"), /^data:image\/png;base64,/);

  // Every module of the drawn code matches the code of the URI (quiet zone of one module).
  const expected = QRCode.create(URI).modules;
  const dark = await qr.evaluate(async (img, size) => {
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const scale = img.naturalWidth / (size + 2);
    const out = [];
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++) {
        const px = g.getImageData(Math.floor((x + 1.5) * scale), Math.floor((y + 1.5) * scale), 1, 1).data;
        out.push(px[0] < 128 ? 1 : 0);
      }
    return { width: img.naturalWidth, out };
  }, expected.size);
  assert.equal(dark.width, 240);
  assert.deepEqual(dark.out, Array.from(expected.data, (v) => (v ? 1 : 0)));

  writeFileSync(join(bin, "fake.release"), "");  // the phone confirms
  await toast(`Linked to ${ACCOUNT}`).waitFor({ timeout: 30_000 });
  await panel().getByText(`Linked to ${ACCOUNT}`).waitFor();
  assert.equal(await qr.count(), 0);
  assert.equal((await invoke("signal_status")).account, ACCOUNT);
});

const fakePids = async () => {
  const { dataDir } = await invoke("app_info");
  const log = readFileSync(join(dataDir, "signal", "jre", "jdk-25-jre", "bin", "fake.log"), "utf8");
  return [...log.matchAll(/^pid (\d+)$/gm)].map((m) => Number(m[1]));
};
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};
const signalRunning = async () => (await invoke("bot_status")).find((s) => s.platform === "signal").running;

it("signal-cli ends with the app, and the enabled bot comes back with it", async () => {
  await invoke("bot_start", { platform: "signal" });
  await until(signalRunning);
  const before = (await fakePids()).at(-1);
  assert.ok(alive(before));
  const { dataDir } = await invoke("app_info");
  await stopProcess(run.proc);
  assert.equal(alive(before), false, "signal-cli outlived the app");

  run = await startHeadless(home, env);
  await page.goto(run.url);
  await page.locator(".vt-rail").waitFor({ timeout: 30_000 });
  await until(signalRunning, 30_000);
  assert.equal((await invoke("app_info")).dataDir, dataDir);
  const after = (await fakePids()).at(-1);
  assert.notEqual(after, before);
  assert.ok(alive(after));
  await page.click(".vt-rail-item[data-view=bots]");
  await screen().getByRole("tab", { name: /Signal/ }).click();
});

it("unlinks and offers the link code again", async () => {
  const daemon = (await fakePids()).at(-1);
  await panel().getByRole("button", { name: "Unlink" }).click();
  await toast("Unlinked.").waitFor();
  await panel().getByRole("button", { name: "Show the link code" }).waitFor();
  assert.equal((await invoke("signal_status")).account, null);
  assert.equal(await signalRunning(), false);
  assert.equal(alive(daemon), false);
  assert.equal((await invoke("config_get")).signal.enabled, false);
});
