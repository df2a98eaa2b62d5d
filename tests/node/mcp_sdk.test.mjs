// The SDK's MCP client against our local MCP server (LOCAL_MCP_PEER prints its port and
// tokens): the run-free tools with the server token, a released run token, batches, errors
// and an image too large to send.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, it } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

let peer;
let info;

before(async () => {
  peer = spawn(process.env.LOCAL_MCP_PEER, [], { stdio: ["pipe", "pipe", "inherit"] });
  info = await new Promise((resolve, reject) => {
    let out = "";
    peer.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/PORT (\d+)\nTOKEN (\S+)\nRUN (\S+)\nDEAD (\S+)\n/);
      if (m) resolve({ url: `http://127.0.0.1:${m[1]}/mcp`, token: m[2], run: m[3], dead: m[4] });
    });
    peer.on("exit", (code) => reject(new Error(`peer exited with ${code}`)));
  });
});

after(() => peer?.stdin.end());

async function connect(token, scheme = "Bearer") {
  const client = new Client({ name: "sdk-check", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(info.url), {
    requestInit: { headers: { Authorization: `${scheme} ${token}` } },
  });
  await client.connect(transport);
  return client;
}

const post = (body, token = info.token) =>
  fetch(info.url, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: typeof body === "string" ? body : JSON.stringify(body),
  });

it("serves the twelve run-free tools with the server token", async () => {
  const client = await connect(info.token);
  assert.equal(client.getServerVersion().name, "quorvane-agent");
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    "memory", "skill_view", "skill_save", "session_search", "schedule_create", "schedule_list",
    "schedule_delete", "send_message", "mail_search", "mail_read", "mail_draft", "calendar_events",
  ]);
  const added = await client.callTool({ name: "memory", arguments: { action: "add", target: "memory", content: "The garden faces south" } });
  assert.equal(added.isError, false, JSON.stringify(added));
  const listed = await client.callTool({ name: "memory", arguments: { action: "list", target: "memory" } });
  assert.match(listed.content[0].text, /garden faces south/);

  await assert.rejects(client.callTool({ name: "read_file", arguments: {} }), (e) => {
    assert.equal(e.code, -32602);
    assert.match(e.message, /read_file is only available inside a Vantrel run/);
    return true;
  });
  await assert.rejects(client.request({ method: "resources/list", params: {} }, (await import("@modelcontextprotocol/sdk/types.js")).ListResourcesResultSchema), (e) => {
    assert.equal(e.code, -32601);
    assert.match(e.message, /Method not found: resources\/list/);
    return true;
  });
  await client.close();
});

it("takes the scheme of the authorization header in any case", async () => {
  for (const scheme of ["bearer", "BEARER"]) {
    const client = await connect(info.token, scheme);
    const { tools } = await client.listTools();
    assert.equal(tools.length, 12, scheme);
    await client.close();
  }
});

it("a run token reaches the run's tools; a released one is refused", async () => {
  const client = await connect(info.run);
  const { tools } = await client.listTools();
  assert.ok(tools.some((t) => t.name === "read_file"));
  const got = await client.callTool({ name: "read_file", arguments: { path: "x" } });
  assert.deepEqual(got.content, [
    { type: "text", text: "" },
    { type: "text", text: "[screenshot file missing]" },
  ]);
  await client.close();

  const refused = await post({ jsonrpc: "2.0", id: 1, method: "ping" }, info.dead);
  assert.equal(refused.status, 401);
  await assert.rejects(connect(info.dead));
});

it("answers batches in order, notifications with 202 and invalid messages with -32600", async () => {
  const r = await post([
    { jsonrpc: "2.0", method: "notifications/initialized" },
    { jsonrpc: "2.0", id: 1, method: "ping" },
    { jsonrpc: "2.0", id: "a", method: "ping" },
  ]);
  assert.equal(r.status, 200);
  assert.deepEqual((await r.json()).map((x) => x.id), [1, "a"]);
  const n = await post({ jsonrpc: "2.0", method: "notifications/initialized" });
  assert.equal(n.status, 202);
  assert.equal(await n.text(), "");
  const invalid = { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Invalid Request" } };
  for (const body of ["42", "[]", { jsonrpc: "2.0" }, { id: 1, method: "ping" }, { jsonrpc: "2.0", id: null, method: "ping" }]) {
    const bad = await post(body);
    assert.equal(bad.status, 200, JSON.stringify(body));
    assert.deepEqual({ ...(await bad.json()), id: null }, invalid, JSON.stringify(body));
  }
});

it("refuses a protocol version it does not speak, as the SDK client sends it", async () => {
  const client = await connect(info.token);
  const transport = client.transport;
  assert.equal(transport.protocolVersion, "2025-06-18");
  transport.setProtocolVersion("1999-01-01");
  await assert.rejects(client.ping(), (e) => {
    assert.equal(e.code, 400);
    assert.match(e.message, /Unsupported MCP-Protocol-Version 1999-01-01/);
    return true;
  });
  transport.setProtocolVersion("2025-03-26");
  await client.ping();
  await client.close();
});

it("serves pages of this computer, refuses other sites, and agrees on a version", async () => {
  const port = new URL(info.url).port;
  const ping = { jsonrpc: "2.0", id: 1, method: "ping" };
  const withOrigin = (origin) =>
    fetch(info.url, {
      method: "POST",
      headers: { Authorization: `Bearer ${info.token}`, "Content-Type": "application/json", Origin: origin },
      body: JSON.stringify(ping),
    });
  assert.equal((await withOrigin(`http://localhost:${port}`)).status, 200);
  assert.equal((await withOrigin(`http://127.0.0.1:${port}`)).status, 200);
  assert.equal((await withOrigin("http://evil.example")).status, 403);

  // The SDK client asks for its newest version and is answered with one it also speaks.
  const client = new Client({ name: "sdk-check", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(info.url), {
    requestInit: { headers: { Authorization: `Bearer ${info.token}`, Origin: `http://localhost:${port}` } },
  });
  await client.connect(transport);
  assert.equal(transport.protocolVersion, "2025-06-18");
  assert.equal((await client.ping()).constructor, Object);
  await client.close();
  const init = await (await post({ jsonrpc: "2.0", id: 2, method: "initialize", params: { protocolVersion: "2025-03-26" } })).json();
  assert.equal(init.result.protocolVersion, "2025-03-26");
});

it("takes the client's responses with 202 and refuses a message without a method", async () => {
  for (const body of [{ jsonrpc: "2.0", id: 5, result: {} }, { jsonrpc: "2.0", id: 6, error: { code: -1, message: "no" } }]) {
    const r = await post(body);
    assert.equal(r.status, 202);
    assert.equal(await r.text(), "");
  }
  const bad = await (await post({ jsonrpc: "2.0", id: 7 })).json();
  assert.deepEqual(bad, { jsonrpc: "2.0", id: 7, error: { code: -32600, message: "Invalid Request" } });
});
