// The reference MCP server over Streamable HTTP with sessions, on 127.0.0.1 and a port the
// system picks (printed as "PORT <n>"). Argument "two": a small server of the SDK with two
// tools (echo, add) in its place. "stateless": the two-tool server without sessions, JSON
// answers; "stateless-sse": the same answering as event streams. "asks": with sessions, tools
// that ask the client something inside their streamed answer (elicitation/create, ping) and
// one that fails with a JSON-RPC error after a notification. "protocol:<version>": the
// two-tool server with sessions answering "initialize" with that protocol version, and a tool
// "protocol-header" that answers the MCP-Protocol-Version header its call came with.
import { randomUUID } from "node:crypto";
import { createServer as createHttp } from "node:http";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { InitializeRequestSchema, isInitializeRequest } from "@modelcontextprotocol/sdk/types.js";
import { z } from "zod";

const mode = process.argv[2] ?? "everything";

async function asksServer() {
  const { Server } = await import("@modelcontextprotocol/sdk/server/index.js");
  const types = await import("@modelcontextprotocol/sdk/types.js");
  const server = new Server({ name: "asks", version: "1.0.0" }, { capabilities: { tools: {}, logging: {} } });
  const tools = ["ask", "ping-back", "broken"].map((name) => ({ name, inputSchema: { type: "object" } }));
  server.setRequestHandler(types.ListToolsRequestSchema, async () => ({ tools }));
  // The waits are long on purpose: a client that never answers would hold the call for them.
  const wait = { timeout: 250000 };
  server.setRequestHandler(types.CallToolRequestSchema, async (request, extra) => {
    const name = request.params.name;
    if (name === "ask") {
      try {
        const params = { message: "Your name?", requestedSchema: { type: "object", properties: { name: { type: "string" } } } };
        await extra.sendRequest({ method: "elicitation/create", params }, types.ElicitResultSchema, wait);
        return { content: [{ type: "text", text: "answered" }] };
      } catch (e) {
        return { content: [{ type: "text", text: `refused ${e.code}` }] };
      }
    }
    if (name === "ping-back") {
      await extra.sendRequest({ method: "ping" }, types.EmptyResultSchema, wait);
      return { content: [{ type: "text", text: "pong" }] };
    }
    await extra.sendNotification({ method: "notifications/message", params: { level: "info", data: "working" } });
    throw new types.McpError(types.ErrorCode.InternalError, "the tool broke");
  });
  return server;
}

// The server's "initialize" answer with another protocol version than the one it would pick.
function answerProtocol(server, version) {
  server.removeRequestHandler("initialize");
  server.setRequestHandler(InitializeRequestSchema, async (request) => ({
    ...(await server._oninitialize(request)),
    protocolVersion: version,
  }));
}

async function makeServer() {
  if (mode === "asks") return asksServer();
  if (mode === "everything") {
    const { createServer } = await import("@modelcontextprotocol/server-everything/dist/server/index.js");
    return createServer().server;
  }
  const server = new McpServer({ name: "two-tools", version: "1.0.0" });
  server.registerTool("echo", { description: "Echo a text", inputSchema: { text: z.string() } }, async ({ text }) => ({
    content: [{ type: "text", text: `echo: ${text}` }],
  }));
  server.registerTool("add", { description: "Add two numbers", inputSchema: { a: z.number(), b: z.number() } }, async ({ a, b }) => ({
    content: [{ type: "text", text: String(a + b) }],
  }));
  if (mode.startsWith("protocol:")) {
    server.registerTool("protocol-header", { description: "The call's protocol header" }, async (extra) => ({
      content: [{ type: "text", text: String(extra.requestInfo?.headers?.["mcp-protocol-version"]) }],
    }));
    answerProtocol(server.server, mode.slice("protocol:".length));
  }
  return server;
}

const sessions = new Map();

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  const text = Buffer.concat(chunks).toString("utf8");
  return text ? JSON.parse(text) : undefined;
}

const http = createHttp(async (req, res) => {
  try {
    if (req.url !== "/mcp") {
      res.writeHead(404).end();
      return;
    }
    const body = req.method === "POST" ? await readBody(req) : undefined;
    if (mode.startsWith("stateless")) {
      const server = await makeServer();
      const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: mode === "stateless" });
      res.on("close", () => {
        transport.close();
        server.close();
      });
      await server.connect(transport);
      await transport.handleRequest(req, res, body);
      return;
    }
    const sid = req.headers["mcp-session-id"];
    let transport = sid ? sessions.get(sid) : undefined;
    if (!transport && !sid && req.method === "POST" && isInitializeRequest(body)) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
      await (await makeServer()).connect(transport);
    }
    if (!transport) {
      res.writeHead(sid ? 404 : 400, { "content-type": "application/json" });
      res.end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32000, message: "Bad Request: Server not initialized" }, id: null }));
      return;
    }
    await transport.handleRequest(req, res, body);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500).end(String(e));
  }
});

http.listen(0, "127.0.0.1", () => {
  process.stdout.write(`PORT ${http.address().port}\n`);
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
