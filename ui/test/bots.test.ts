import { describe, expect, it } from "vitest";
import {
  guessProvider,
  handleText,
  isReady,
  LINKS,
  pairingLine,
  platformAgentId,
  serverArgument,
  SLACK_MANIFEST,
} from "../src/screens/bots/rules";
import { mergeGatewaySnapshot } from "../src/state/bots";

describe("bots rules", () => {
  it("a platform is ready once what it needs is stored", () => {
    const none = {};
    expect(isReady("telegram", none, null, null)).toBe(false);
    expect(isReady("telegram", { "telegram-bot-token": true }, null, null)).toBe(true);
    expect(isReady("slack", { "slack-bot-token": true }, null, null)).toBe(false);
    expect(isReady("slack", { "slack-bot-token": true, "slack-app-token": true }, null, null)).toBe(true);
    expect(isReady("signal", none, null, { installed: true, installing: false, version: "1", account: null })).toBe(false);
    expect(isReady("signal", none, null, { installed: true, installing: false, version: "1", account: "+1" })).toBe(true);
    // A connected mail account needs no password.
    const oauth = { emailServer: { address: "a@b.c", oauthAccount: "google:x" } };
    expect(isReady("email", none, oauth, null)).toBe(true);
    expect(isReady("email", none, { emailServer: { address: "a@b.c" } }, null)).toBe(false);
    expect(isReady("email", { "email-password": true }, { emailServer: { address: "" } }, null)).toBe(false);
  });

  it("a status event that came before the bot_status answer is kept over the older snapshot", () => {
    const st = (platform: string, running: boolean) => ({ platform, running, username: null, error: null });
    const snapshot = [st("telegram", false), st("discord", false)];
    expect(mergeGatewaySnapshot(snapshot, [st("telegram", true)])).toEqual([st("discord", false), st("telegram", true)]);
    expect(mergeGatewaySnapshot(snapshot, [])).toEqual(snapshot);
  });

  it.each([
    ["telegram", "/pair 012345"],
    ["slack", "!pair 012345"],
    ["email", "/pair 012345"],
  ] as const)("pairing line of %s", (p, line) => expect(pairingLine(p, "012345")).toBe(line));

  it("names and the answering agent", () => {
    expect(handleText("telegram", "demo_bot")).toBe("@demo_bot");
    expect(handleText("email", "me@x.org")).toBe("me@x.org");
    expect(handleText("discord", null)).toBeNull();
    expect(platformAgentId({ telegram: { agentId: "b" } }, "telegram", ["a", "b"])).toBe("b");
    expect(platformAgentId({ telegram: { agentId: "gone" } }, "telegram", ["a", "b"])).toBe("a");
    expect(platformAgentId(null, "telegram", [])).toBeNull();
  });

  it.each([
    ["Me@GMail.com ", "gmail"],
    ["x@icloud.com", "icloud"],
    ["x@yahoo.co.uk", "yahoo"],
    ["x@fastmail.fm", "fastmail"],
    ["x@hotmail.de", "outlook"],
    ["x@example.org", null],
    ["nobody", null],
  ])("provider guess of %s", (address, want) => expect(guessProvider(address)).toBe(want));

  it("a named provider fills its servers, other keeps what was typed", () => {
    const form = { address: "a@gmail.com", provider: "gmail" as const, imapHost: "x", imapPort: 1, smtpHost: "y", smtpPort: 2, username: "u" };
    expect(serverArgument(form)).toEqual({ address: "a@gmail.com", username: "", imapHost: "imap.gmail.com", imapPort: 993, smtpHost: "smtp.gmail.com", smtpPort: 465 });
    expect(serverArgument({ ...form, provider: "other" })).toMatchObject({ imapHost: "x", imapPort: 1, smtpHost: "y", smtpPort: 2, username: "u" });
  });

  it("the Slack creation link carries the manifest", () => {
    const url = new URL(LINKS.slackCreate);
    expect(url.origin + url.pathname).toBe("https://api.slack.com/apps");
    expect(url.searchParams.get("new_app")).toBe("1");
    expect(JSON.parse(url.searchParams.get("manifest_json")!)).toEqual(SLACK_MANIFEST);
    // The manifest Slack fills its form from, written out here, keys in their order.
    const expected = {
      display_information: { name: "Vantrel", description: "Your personal agent, running on your own computer" },
      features: {
        app_home: { home_tab_enabled: false, messages_tab_enabled: true, messages_tab_read_only_enabled: false },
        bot_user: { display_name: "Vantrel", always_online: false },
      },
      oauth_config: { scopes: { bot: ["app_mentions:read", "chat:write", "im:history", "im:read", "im:write", "users:read"] } },
      settings: {
        event_subscriptions: { bot_events: ["app_mention", "message.im"] },
        interactivity: { is_enabled: false },
        org_deploy_enabled: false,
        socket_mode_enabled: true,
        token_rotation_enabled: false,
      },
    };
    expect(url.searchParams.get("manifest_json")).toBe(JSON.stringify(expected));
    expect(LINKS.slackApps).toBe("https://api.slack.com/apps");
  });
});
