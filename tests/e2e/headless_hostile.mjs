// Hostile input on the headless command channel: every request is answered with the
// channel's own error and the program keeps serving.
//   node headless_hostile.mjs <vantrel>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [vantrel] = process.argv.slice(2);
const dir = mkdtempSync(join(tmpdir(), "vantrel-hostile-"));
const home = join(dir, "home"), run = join(dir, "run");
mkdirSync(home);
mkdirSync(run);
chmodSync(run, 0o700);
const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: run };
for (const k of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DISPLAY", "WAYLAND_DISPLAY"]) delete env[k];
const child = spawn(vantrel, ["--headless"], { env, stdio: ["ignore", "pipe", "inherit"] });
const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
// A connection per request, as a refusal before the body is read leaves its connection
// unusable; bodies the channel reads in full may share connections.
const fresh = new http.Agent({ keepAlive: false, maxSockets: 8 });
const shared = new http.Agent({ keepAlive: true, maxSockets: 8 });

function request(port, { method = "GET", path = "/", headers = {}, body, agent = fresh }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path, headers, agent }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }));
    });
    req.on("error", reject);
    if (body !== undefined) req.end(body);
    else req.end();
  });
}

// Raw bytes on a connection of its own: whatever comes back (or a close) is fine.
function raw(port, bytes) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1", () => s.end(bytes));
    s.on("data", () => {});
    s.on("error", () => resolve());
    s.on("close", () => resolve());
  });
}

try {
  const launch = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^Vantrel is running at (\S+)$/m);
      if (m) resolve(m[1]);
    });
    exited.then((e) => reject(new Error("vantrel exited early: " + JSON.stringify(e))));
  });
  const url = new URL(launch);
  const port = Number(url.port);
  const origin = `http://127.0.0.1:${port}`;
  const first = await request(port, { path: url.pathname + url.search });
  assert.equal(first.status, 302);
  const cookie = String(first.headers["set-cookie"]).split(";")[0];
  const init = await request(port, { path: "/__shell/init.js", headers: { Cookie: cookie } });
  const key = init.text.match(/"key":"([^"]+)"/)[1];

  const invoke = async (body, agent = fresh) => {
    const buf = Buffer.isBuffer(body) ? body : Buffer.from(body);
    return request(port, {
      method: "POST",
      path: "/__shell/invoke",
      headers: { Cookie: cookie, Origin: origin, "Content-Type": "application/json", "Content-Length": buf.length },
      body: buf,
      agent,
    });
  };
  const refused = (r, what) => {
    assert.equal(r.status, 200, `${what}: status ${r.status} ${r.text.slice(0, 200)}`);
    const answer = JSON.parse(r.text);
    assert.ok("err" in answer, `${what}: ${r.text.slice(0, 200)}`);
    return answer.err;
  };
  const envelope = (args) => `{"cmd":"app_info","key":${JSON.stringify(key)},"args":${args}}`;
  const alive = async () => {
    const r = await invoke(envelope("{}"));
    assert.ok(JSON.parse(r.text).ok, "app_info after hostile input: " + r.text);
  };
  await alive();

  // Nested 100,000 levels deep (a 200 KB body) with a valid key.
  const deep = refused(await invoke(envelope("[".repeat(100_000) + "]".repeat(100_000))), "deep arrays");
  assert.equal(deep.code, "VALIDATION_ERROR");
  assert.equal(deep.message, "JSON nested deeper than 256 levels");
  const deepObj = refused(await invoke(envelope('{"a":'.repeat(100_000) + "1" + "}".repeat(100_000))), "deep objects");
  assert.equal(deepObj.message, "JSON nested deeper than 256 levels");
  // At the limit the command is read (its envelope is one level of the 256).
  assert.ok(JSON.parse((await invoke(envelope("[".repeat(255) + "]".repeat(255)))).text).ok);
  await alive();

  // The largest argument a command takes (an attachment of 50 MB as Base64) reaches the
  // command; 70 MB gets the channel's refusal, not a bare 413.
  const paste = (dataLength) =>
    Buffer.concat([
      Buffer.from(`{"cmd":"attachments_paste","key":${JSON.stringify(key)},"args":{"name":"big.bin","data":"`),
      Buffer.alloc(dataLength, "A"),
      Buffer.from('"}}'),
    ]);
  const largest = JSON.parse((await invoke(paste(Math.ceil(52_428_800 / 3) * 4))).text);
  assert.ok("ok" in largest || largest.err?.code !== "PAYLOAD_TOO_LARGE", "50 MB paste: " + JSON.stringify(largest).slice(0, 200));
  const tooLarge = refused(await invoke(paste(70_000_000 - 80)), "70 MB");
  assert.equal(tooLarge.code, "PAYLOAD_TOO_LARGE");
  assert.equal(tooLarge.status, 413);
  await alive();

  // Invalid UTF-8, text that is not JSON, an envelope that is not a command, no length.
  const cases = [
    [Buffer.concat([Buffer.from(envelope('{"t":"')), Buffer.from([0xff, 0xfe, 0xc3]), Buffer.from('"}')]), "VALIDATION_ERROR"],
    [Buffer.from([0xc0, 0xaf, 0xed, 0xa0, 0x80]), "VALIDATION_ERROR"],
    ["this is not JSON", "VALIDATION_ERROR"],
    ["", "VALIDATION_ERROR"],
    ["[1,2,3]", "VALIDATION_ERROR"],
    ['{"cmd":7}', "VALIDATION_ERROR"],
  ];
  for (const [body, code] of cases) assert.equal(refused(await invoke(body), String(body).slice(0, 40)).code, code);
  const chunked = await request(port, {
    method: "POST",
    path: "/__shell/invoke",
    headers: { Cookie: cookie, Origin: origin, "Transfer-Encoding": "chunked" },
    body: envelope("{}"),
  });
  assert.equal(refused(chunked, "chunked").code, "LENGTH_REQUIRED");
  await alive();

  // 1,000 bodies of random bytes, eight at a time, then raw random bytes on fresh
  // connections (not even HTTP).
  for (let i = 0; i < 1000; i += 8) {
    await Promise.all(
      Array.from({ length: 8 }, async () => {
        const body = randomBytes(1 + Math.floor(Math.random() * 4096));
        const r = await invoke(body, shared);
        refused(r, "random body " + body.subarray(0, 16).toString("hex"));
      }),
    );
  }
  for (let i = 0; i < 100; i += 10)
    await Promise.all(Array.from({ length: 10 }, () => raw(port, randomBytes(1 + Math.floor(Math.random() * 2048)))));
  await alive();
  assert.equal(child.exitCode, null, "the program ended");

  child.kill("SIGTERM");
  const end = await exited;
  assert.equal(end.code, 0, "SIGTERM must end with 0: " + JSON.stringify(end));
  console.log("headless hostile input: ok");
} catch (e) {
  console.error("FAIL: " + (e.stack || e));
  process.exitCode = 1;
} finally {
  fresh.destroy();
  shared.destroy();
  if (child.exitCode === null) child.kill("SIGKILL");
  rmSync(dir, { recursive: true, force: true });
}
