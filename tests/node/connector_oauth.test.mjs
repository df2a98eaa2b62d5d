// Our connector's requests against the SDK's reference authorization server (mcpAuthRouter
// with an in-memory provider on 127.0.0.1): CONNECTOR_PROBE runs registration, the browser
// authorize, the six-pair code exchange, a refresh, a reused refresh token and a wrong
// verifier, and prints what each met.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { once } from "node:events";
import http from "node:http";
import { it } from "node:test";
import express from "express";
import { mcpAuthRouter } from "@modelcontextprotocol/sdk/server/auth/router.js";
import { InvalidGrantError } from "@modelcontextprotocol/sdk/server/auth/errors.js";

// In memory, with refresh tokens that rotate (each works once).
class Provider {
  constructor() {
    const clients = new Map();
    this.clientsStore = {
      getClient: async (id) => clients.get(id),
      registerClient: async (client) => {
        clients.set(client.client_id, client);
        return client;
      },
    };
    this.codes = new Map();
    this.refresh = new Map();
  }
  async authorize(client, params, res) {
    const code = randomUUID();
    this.codes.set(code, { client, params });
    const target = new URL(params.redirectUri);
    target.search = new URLSearchParams({ code, state: params.state ?? "" }).toString();
    res.redirect(302, target.toString());
  }
  async challengeForAuthorizationCode(_client, code) {
    const data = this.codes.get(code);
    if (!data) throw new InvalidGrantError("unknown code");
    return data.params.codeChallenge;
  }
  issue(clientId) {
    const refresh = randomUUID();
    this.refresh.set(refresh, clientId);
    return { access_token: randomUUID(), token_type: "bearer", expires_in: 3600, refresh_token: refresh };
  }
  async exchangeAuthorizationCode(client, code, _verifier, redirectUri, resource) {
    const data = this.codes.get(code);
    if (!data || data.client.client_id !== client.client_id) throw new InvalidGrantError("code");
    if (redirectUri !== data.params.redirectUri) throw new InvalidGrantError("redirect_uri");
    if (String(resource) !== String(data.params.resource)) throw new InvalidGrantError("resource");
    this.codes.delete(code);
    return this.issue(client.client_id);
  }
  async exchangeRefreshToken(client, refreshToken) {
    if (this.refresh.get(refreshToken) !== client.client_id) throw new InvalidGrantError("refresh token");
    this.refresh.delete(refreshToken);
    return this.issue(client.client_id);
  }
  async verifyAccessToken() {
    throw new InvalidGrantError("not used here");
  }
  async revokeToken() {}
}

it("the SDK's authorization server accepts the connector's requests", async () => {
  const log = [];
  const app = express();
  app.set("trust proxy", false);
  let router;
  app.use((req, res, next) => {
    res.on("finish", () => log.push({ method: req.method, path: req.originalUrl.split("?")[0], status: res.statusCode,
                                      location: res.get("Location") }));
    router(req, res, next);
  });
  const server = http.createServer(app);
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const base = `http://127.0.0.1:${server.address().port}`;
  router = mcpAuthRouter({ provider: new Provider(), issuerUrl: new URL(base) });

  try {
    const probe = spawn(process.env.CONNECTOR_PROBE, [base], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    probe.stdout.on("data", (d) => (out += d));
    const [code] = await once(probe, "exit");
    assert.equal(code, 0, out);
    const got = JSON.parse(out);

    // Linked; the tool count is 0 since this server hosts no MCP endpoint.
    assert.deepEqual(got.signIn, { connected: true, toolCount: 0 });
    const register = log.find((r) => r.path === "/register");
    assert.ok(register, JSON.stringify({ got, log }));
    assert.equal(register.status, 201);
    const authorize = log.find((r) => r.path === "/authorize");
    assert.equal(authorize.status, 302);
    assert.match(authorize.location, /^http:\/\/127\.0\.0\.1:\d+\/auth\/callback\?code=/);
    const tokens = log.filter((r) => r.path === "/token");
    assert.equal(tokens[0].status, 200, "the six-pair exchange");
    assert.equal(tokens[1].status, 200, "the refresh");
    assert.deepEqual(got.refresh, { newAccess: true, rotated: true });
    assert.equal(got.reusedRefresh.status, 400);
    assert.equal(got.reusedRefresh.code, "CONNECTOR_EXPIRED");
    assert.equal(got.wrongVerifier.status, 400);
    assert.equal(got.wrongVerifier.code, "CONNECTOR_EXPIRED");
  } finally {
    server.close();
  }
});

// The other way round: the SDK's client steps against our account-service stub.
it("the SDK's OAuth client steps work against our stub", async () => {
  const {
    discoverAuthorizationServerMetadata, registerClient, startAuthorization,
    exchangeAuthorization, refreshAuthorization,
  } = await import("@modelcontextprotocol/sdk/client/auth.js");
  const peer = spawn(process.env.ACCOUNT_SERVICE_PEER, [], { stdio: ["pipe", "pipe", "inherit"] });
  try {
    const base = await new Promise((resolve, reject) => {
      let out = "";
      peer.stdout.on("data", (d) => {
        out += d;
        const m = out.match(/BASE (\S+)\n/);
        if (m) resolve(m[1]);
      });
      peer.on("exit", (code) => reject(new Error(`stub exited with ${code}`)));
    });
    const metadata = await discoverAuthorizationServerMetadata(base);
    assert.equal(metadata.token_endpoint, `${base}/token`);
    const clientInformation = await registerClient(base, {
      metadata,
      clientMetadata: {
        client_name: "sdk-check", redirect_uris: ["http://127.0.0.1/auth/callback"],
        grant_types: ["authorization_code", "refresh_token"], response_types: ["code"],
        token_endpoint_auth_method: "none",
      },
    });
    assert.ok(clientInformation.client_id);
    const redirectUrl = "http://127.0.0.1:45678/auth/callback";
    const resource = new URL(`${base}/mcp`);
    const { authorizationUrl, codeVerifier } = await startAuthorization(base, {
      metadata, clientInformation, redirectUrl, state: "s-1", resource,
      scope: "image:generate offline_access",
    });
    const answer = await fetch(authorizationUrl, { redirect: "manual" });
    assert.equal(answer.status, 302);
    const back = new URL(answer.headers.get("location"));
    assert.equal(`${back.origin}${back.pathname}`, redirectUrl);
    assert.equal(back.searchParams.get("state"), "s-1");
    const tokens = await exchangeAuthorization(base, {
      metadata, clientInformation, authorizationCode: back.searchParams.get("code"),
      codeVerifier, redirectUri: redirectUrl, resource,
    });
    assert.ok(tokens.access_token && tokens.refresh_token);
    const again = await refreshAuthorization(base, {
      metadata, clientInformation, refreshToken: tokens.refresh_token,
    });
    assert.notEqual(again.refresh_token, tokens.refresh_token);
    await assert.rejects(
      refreshAuthorization(base, { metadata, clientInformation, refreshToken: tokens.refresh_token }),
      /refresh token/);
  } finally {
    peer.stdin.end();
  }
});
