// Every address the page sends the user to, put to the opener's scope of the program itself:
// a started `vantrel --headless` (VANTREL_BIN, else the build's own) answers each one's
// "plugin:opener|open_url" as it answers the page.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { isSignInPage } from "../src/engines/CliSetupFlow";
import { PROVIDERS } from "../src/engines/providers";
import { ACCOUNT_PAGES } from "../src/frame/SignInDialog";
import { LINKS, PROVIDER_SERVERS } from "../src/screens/bots/rules";
import { CLI_CARDS } from "../src/screens/settings/engines/CliEngineCard";
import { AGENT_PAGE } from "../src/screens/settings/RemoteControlCard";
import { CHROME_DOWNLOAD } from "../src/screens/settings/ToolsSection";
import { GALLERY_EXPLORE, gallerySkillPage } from "../src/screens/skills/Gallery";

// The sign-in pages as the coding CLIs print them (the page opens only those).
const CLI_SIGN_IN = [
  "https://claude.ai/oauth/authorize?code=true&client_id=9d1c250a&response_type=code&redirect_uri=https%3A%2F%2Fconsole.anthropic.com%2Foauth%2Fcode%2Fcallback&scope=user%3Ainference&state=x",
  "https://auth.openai.com/oauth/authorize?response_type=code&client_id=app_x&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&scope=openid",
];

const PAGE_ADDRESSES: [string, string][] = [
  ...PROVIDERS.filter((p) => p.link).map((p) => [`key page of ${p.id}`, p.link] as [string, string]),
  ["browser download", CHROME_DOWNLOAD],
  ...CLI_CARDS.map((c) => [`install guide of ${c.cli}`, c.guide] as [string, string]),
  ...Object.entries(PROVIDER_SERVERS).map(([id, p]) => [`app passwords of ${id}`, p.appPasswords] as [string, string]),
  ...Object.entries(LINKS).map(([id, url]) => [`bots: ${id}`, url] as [string, string]),
  ...Object.entries(ACCOUNT_PAGES).map(([id, url]) => [`account: ${id}`, url] as [string, string]),
  ["remote control", AGENT_PAGE],
  ["skills gallery", GALLERY_EXPLORE],
  ["a gallery skill", gallerySkillPage("daily-notes")],
  ...CLI_SIGN_IN.map((url, i) => [`CLI sign-in ${i + 1}`, url] as [string, string]),
];

type Answer = { status: number; headers: Record<string, string | string[] | undefined>; body: string };

function call(url: string, options: { method?: string; headers?: Record<string, string>; body?: string } = {}): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const req = request(url, { method: options.method ?? "GET", headers: options.headers }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end(options.body);
  });
}

let proc: ChildProcess | null = null;
let home = "";
let base = "";
let cookie = "";
let key = "";

// The program's answer to the page's opener call: null when it opens, else its refusal.
async function open(url: string): Promise<unknown> {
  const res = await call(`${base}/__shell/invoke`, {
    method: "POST",
    headers: { Cookie: cookie, Origin: base, "Content-Type": "application/json" },
    body: JSON.stringify({ cmd: "plugin:opener|open_url", args: { url }, key }),
  });
  const answer = JSON.parse(res.body) as { ok?: unknown; err?: unknown };
  return "ok" in answer ? null : answer.err;
}

beforeAll(async () => {
  // Vitest runs in ui/.
  const bin = process.env.VANTREL_BIN ?? join(process.cwd(), "..", "build", "vantrel");
  if (!existsSync(bin)) throw new Error(`the built vantrel is needed (VANTREL_BIN, or build/vantrel): ${bin}`);
  home = mkdtempSync(join(tmpdir(), "vantrel-opener-"));
  const env: Record<string, string | undefined> = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    VANTREL_SECRET_STORE: "memory",
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const started = spawn(bin, ["--headless"], { env, stdio: ["ignore", "pipe", "inherit"] });
  proc = started;
  const launch = await new Promise<string>((resolve, reject) => {
    let out = "";
    started.stdout!.on("data", (d) => {
      out += d;
      const m = out.match(/Vantrel is running at (http:\/\/127\.0\.0\.1:\d+\/\?launch=[\w-]+)/);
      if (m) resolve(m[1]!);
    });
    started.on("exit", (code) => reject(new Error(`vantrel exited with ${code}: ${out}`)));
  });
  base = new URL(launch).origin;
  const landed = await call(launch);
  const set = landed.headers["set-cookie"];
  cookie = String(Array.isArray(set) ? set[0] : set).split(";")[0]!;
  const init = await call(`${base}/__shell/init.js`, { headers: { Cookie: cookie } });
  key = /"key":"([^"]+)"/.exec(init.body)![1]!;
}, 120_000);

afterAll(async () => {
  if (proc && proc.exitCode === null && proc.signalCode === null) {
    const done = new Promise((r) => proc!.once("exit", r));
    proc.kill("SIGTERM");
    await done;
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

describe("the addresses the page opens", () => {
  it.each(PAGE_ADDRESSES)("%s (%s) passes the program's opener scope", async (_what, url) => {
    expect(await open(url)).toBeNull();
  });

  it("the CLI sign-in pages are the ones the page opens", () => {
    for (const url of CLI_SIGN_IN) expect(isSignInPage(url)).toBe(true);
  });

  // The same door refuses what is outside the scope, so a pass above means something.
  it.each([
    "http://openrouter.ai/keys",
    "https://evil.example/openrouter.ai/",
    "https://myaccount.google.com/security",
  ])("%s is refused", async (url) => {
    expect(await open(url)).toBe("This address may not be opened");
  });
});
