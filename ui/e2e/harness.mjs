// Shared set-up of the browser tests: a fresh build of the page, a loopback server for it
// with the window's security policy, and Debian's Chromium driven by playwright-core.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createTcpServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = join(here, "..");
export const outDir = join(here, "out");

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
// WebGL and compositing through ANGLE over Mesa's EGL (llvmpipe without a GPU), the path
// Chromium takes on a Linux desktop: its frames cost the page's main thread far less than
// SwiftShader's, which held every input event and evaluation behind a frame of the office.
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--use-gl=angle",
  "--use-angle=gl-egl",
  "--ignore-gpu-blocklist",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; media-src 'self' data:; font-src 'self' data:; connect-src 'self'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".gif": "image/gif",
  ".woff2": "font/woff2",
};

// Built once per test process, into a folder of that process, so neither a parallel build
// of ui/dist nor another test run is disturbed (E2E_DIST names a page built before, as
// ctest gives the build's own page: it is only read). Each
// build has its own output folder, so Vite's guard against a second build of the project
// is not needed: browser test files build side by side.
export function buildPage() {
  if (process.env.E2E_DIST) return { root: process.env.E2E_DIST, remove() {} };
  const root = mkdtempSync(join(tmpdir(), "vantrel-page-"));
  execFileSync(join(uiDir, "node_modules", ".bin", "vite"), ["build", "--outDir", root, "--emptyOutDir", "--bypass-lock", "--logLevel", "error"], {
    cwd: uiDir,
    stdio: "inherit",
  });
  return { root, remove: () => rmSync(root, { recursive: true, force: true }) };
}

export async function servePage() {
  const { root, remove } = buildPage();
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = CSP;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: async () => {
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
      remove();
    },
  };
}

// Without a GPU the office's 3D view (also the small one beside a conversation) costs a
// shader build per page and a software-drawn frame 60 times a second, which on two cores
// holds up everything else the page does. Only the office's own tests ask for WebGL; in the
// others the view shows its "cannot draw" line, which none of them is about.
export async function openBrowser({ webgl = false, ...options } = {}) {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}`);
  const profile = mkdtempSync(join(tmpdir(), "vantrel-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: webgl ? CHROMIUM_ARGS : [...CHROMIUM_ARGS, "--disable-webgl"],
    viewport: { width: 1320, height: 860 },
    ...options,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The fake page interface: records calls in window.__calls (with the number of answers
// delivered before each), answers from a table (a value, {delay, value}, {held, value}
// answered when the test calls window.__release(cmd), or {rejected} refused with that
// value); window.__answer(cmd, answer) replaces an entry; unknown commands reject with
// the shell's own text.
export function fakeBridge(answers) {
  return {
    content: `(() => {
      const answers = ${JSON.stringify(answers)};
      const calls = (window.__calls = []);
      const handlers = (window.__handlers = {});
      const held = {};
      let answered = 0;
      window.__release = (cmd) => (held[cmd] || []).splice(0).forEach((r) => r());
      const counted = (p) => p.finally(() => answered++);
      window.__emit = (event, payload) => (handlers[event] || []).forEach((h) => h(payload));
      window.__answer = (cmd, answer) => (answers[cmd] = answer);
      window.__vantrel = {
        os: "linux",
        invoke(cmd, args) {
          calls.push({ cmd, args, answered });
          if (cmd.startsWith("plugin:window|")) return counted(Promise.resolve(cmd.endsWith("is_maximized") || cmd.endsWith("is_fullscreen") ? false : null));
          if (!(cmd in answers)) return counted(Promise.reject("Command " + cmd + " not found"));
          const a = answers[cmd];
          if (a && typeof a === "object" && "delay" in a) return counted(new Promise((r) => setTimeout(() => r(a.value), a.delay)));
          if (a && typeof a === "object" && a.held) return counted(new Promise((r) => (held[cmd] = held[cmd] || []).push(() => r(a.value))));
          if (a && typeof a === "object" && "rejected" in a) return counted(Promise.reject(a.rejected));
          return counted(Promise.resolve(a));
        },
        listen(event, handler) {
          (handlers[event] = handlers[event] || []).push(handler);
          calls.push({ cmd: "listen:" + event });
          return Promise.resolve(() => {});
        },
      };
    })();`,
  };
}

export const bootAnswers = {
  app_info: { version: "1.0.15", os: "linux", dataDir: "/data", workspace: "/work" },
  config_get: { defaultEngine: "claude-code" },
  sessions_list: [
    { id: "s1", title: "Plan the garden", agentId: "a1" },
    { id: "s2", title: "Tax questions", agentId: "a1" },
  ],
  run_list: [],
  secret_status: {},
  agents_list: [{ id: "a1", name: "Assistant", color: "teal" }],
  engines_status: {},
  auth_restore: null,
  session_messages: [],
  bot_status: [{ platform: "telegram", running: true, username: "bot", error: null }],
  bg_list: [],
};

// The page's own confirmation: waits for it, answers it (the confirming button, or Cancel)
// and gives its question.
export async function answerConfirm(page, accept = true) {
  const dialog = page.getByRole("alertdialog");
  await dialog.waitFor();
  const text = await dialog.locator("p").textContent();
  await dialog.getByRole("button").nth(accept ? 1 : 0).click();
  await dialog.waitFor({ state: "detached" });
  return text;
}

// Distinct colours of a PNG, through ImageMagick (a blank page has one or two).
// Polls `fn` (async, run here in Node) until it gives a truthy value, which it returns.
// page.waitForFunction takes no async predicate: the promise it returns counts as true.
export async function until(fn, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function uniqueColours(png) {
  return Number(execFileSync("convert", [png, "-format", "%k", "info:"]).toString().trim());
}

// Starts `vantrel --headless` (VANTREL_BIN, or `bin`) with its folders under `home` (and
// `env` on top); answers the process, its launch address and what it printed so far (a
// program that restarted itself prints a second address). The limit is generous: a busy
// machine may take a while.
export async function startHeadless(home, env = {}, { bin = process.env.VANTREL_BIN } = {}) {
  const full = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: join(home, "run"), ...env };
  delete full.DISPLAY;
  delete full.WAYLAND_DISPLAY;
  const proc = spawn(bin, ["--headless"], { env: full, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  proc.stdout.on("data", (d) => (out += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line within 90 s: ${out}`)), 90_000);
    proc.stdout.on("data", () => {
      const m = out.match(/Vantrel is running at (http:\/\/127\.0\.0\.1:\d+\/\?launch=[\w-]+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on("exit", (code) => reject(new Error(`vantrel exited with ${code}: ${out}`)));
  });
  return { proc, url, output: () => out };
}

// A free port below the range the system hands out for port 0, so that no other test's
// server or connection can take it between two starts of the program.
export async function quietPort() {
  const low = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]);
  for (;;) {
    const port = 1024 + Math.floor(Math.random() * (low - 1024));
    const probe = createTcpServer();
    const free = await new Promise((r) => {
      probe.once("error", () => r(false));
      probe.listen(port, "127.0.0.1", () => r(true));
    });
    if (free) {
      await new Promise((r) => probe.close(r));
      return String(port);
    }
  }
}

// The file in which a headless start keeps its port for the next one.
export const portFile = (home) => join(home, "data", "kr.quorvane.agent", "headless-port");

// Ends a started process with SIGTERM; answers its exit code.
export async function stopProcess(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return proc.exitCode;
  const done = new Promise((r) => proc.once("exit", (c) => r(c)));
  proc.kill("SIGTERM");
  return done;
}

// The stub model server of tests/peers as a process (STUB_MODEL_SERVER) with a scenario of
// tests/node/stub_server_main.cpp; answers its base address and a close that ends it.
export async function startModelStub(scenario) {
  const dir = mkdtempSync(join(tmpdir(), "vantrel-stub-"));
  const file = join(dir, "scenario.json");
  writeFileSync(file, JSON.stringify(scenario));
  const proc = spawn(process.env.STUB_MODEL_SERVER, [file], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/PORT (\d+)/);
      if (m) resolve(m[1]);
    });
    proc.on("exit", (code) => reject(new Error(`stub_model_server exited with ${code}`)));
  });
  return {
    base: `http://127.0.0.1:${port}`,
    async close() {
      proc.stdin.end();
      if (proc.exitCode === null && proc.signalCode === null) await new Promise((r) => proc.once("exit", r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// An OpenAI chat completion for a stub scenario: `content` and, in `extra`, tool calls.
export const completion = (content, extra = {}) => ({
  id: "chatcmpl-stub",
  object: "chat.completion",
  created: 1,
  model: "stub",
  choices: [{ index: 0, message: { role: "assistant", content, ...extra }, finish_reason: extra.tool_calls ? "tool_calls" : "stop" }],
  usage: { prompt_tokens: 5, completion_tokens: 7, total_tokens: 12 },
});

// The page of a started program (`app` of startHeadless) with the agent "Ada" on provider
// "ollama" pointed at the stub model server, stored as the settings screen and the agent
// editor would store them (`agent` adds to or replaces the agent's input); answers the
// browser and the page once the chat says that Ada answers with Ollama (readiness has found
// the local server behind the provider).
export async function openOllamaChat(app, stub, agent = {}) {
  const browser = await openBrowser();
  const page = await browser.context.newPage();
  await page.goto(app.url);
  await page.locator(".vt-rail").waitFor({ timeout: 20_000 });
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__vantrel.invoke(c, a), [cmd, args]);
  const config = await invoke("config_get");
  config.providers = { ...(config.providers ?? {}), ollama: { model: "stub", baseUrl: `${stub.base}/v1` } };
  await invoke("config_set", { config });
  await invoke("agent_save", { id: null, input: { name: "Ada", priority: ["ollama"], ...agent } });
  await page.reload();
  await page.locator('[data-screen="chat"] .cp-box').waitFor({ timeout: 20_000 });
  await page.getByText("Ada answers with Ollama").waitFor({ timeout: 20_000 });
  return { browser, page };
}
