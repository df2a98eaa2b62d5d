// Pure rules of the Bots screen: the platform table, readiness, the pairing line, the mail
// provider guess and the Slack app-creation link.
import type { AppConfig, GatewayStatus } from "../../api/types";

export type Platform = "telegram" | "discord" | "slack" | "signal" | "email";
export type Tab = Platform | "whatsapp";

export const PLATFORMS: readonly Platform[] = ["telegram", "discord", "slack", "signal", "email"];

export interface SignalState {
  installed: boolean;
  installing: boolean;
  version: string | null;
  account: string | null;
}

export interface PlatformInfo {
  label: string; // dictionary key
  steps: number; // setup steps before the panel's own two
  hint: string; // dictionary key under the agent step
  pairBody: string; // dictionary key above the pairing code
  prefix: "/" | "!";
}

export const PLATFORM_INFO: Record<Platform, PlatformInfo> = {
  telegram: { label: "bots.telegram", steps: 2, hint: "bots.groupHint", pairBody: "bots.pairBody", prefix: "/" },
  discord: { label: "bots.discord", steps: 2, hint: "bots.discordInvite", pairBody: "bots.pairBody", prefix: "/" },
  slack: { label: "bots.slack", steps: 3, hint: "messengers.slackHint", pairBody: "messengers.slackPairBody", prefix: "!" },
  signal: { label: "bots.signal", steps: 2, hint: "messengers.signalHint", pairBody: "messengers.signalPairBody", prefix: "/" },
  email: { label: "bots.email", steps: 2, hint: "messengers.emailHint", pairBody: "messengers.emailPairBody", prefix: "/" },
};

type Secrets = Record<string, boolean>;

function section(config: AppConfig | null, name: string): Record<string, unknown> | null {
  const v = config?.[name];
  return v && typeof v === "object" ? (v as Record<string, unknown>) : null;
}

export function emailServer(config: AppConfig | null): { address: string; oauthAccount: string | null } {
  const s = section(config, "emailServer");
  const address = typeof s?.address === "string" ? s.address : "";
  const oauth = typeof s?.oauthAccount === "string" && s.oauthAccount ? s.oauthAccount : null;
  return { address, oauthAccount: oauth };
}

// The mailbox counts as set up when it has an address and a password or a connected account.
export function mailboxSet(config: AppConfig | null, secrets: Secrets): boolean {
  const { address, oauthAccount } = emailServer(config);
  return address !== "" && (!!secrets["email-password"] || oauthAccount !== null);
}

export function isReady(p: Platform, secrets: Secrets, config: AppConfig | null, signal: SignalState | null): boolean {
  switch (p) {
    case "telegram":
    case "discord":
      return !!secrets[`${p}-bot-token`];
    case "slack":
      return !!secrets["slack-bot-token"] && !!secrets["slack-app-token"];
    case "signal":
      return !!signal?.installed && !!signal.account;
    case "email":
      return mailboxSet(config, secrets);
  }
}

export function statusOf(list: GatewayStatus[], p: Platform): GatewayStatus {
  return list.find((s) => s.platform === p) ?? { platform: p, running: false, username: null, error: null };
}

// The name under the heading: "@" before a bot's name, the mailbox as it is.
export function handleText(p: Platform, username: string | null): string | null {
  if (!username) return null;
  return p === "email" ? username : `@${username}`;
}

export function pairingLine(p: Platform, code: string): string {
  return `${PLATFORM_INFO[p].prefix}pair ${code}`;
}

// The agent that answers on a platform: its section's agentId when it names an agent, else
// the first agent.
export function platformAgentId(config: AppConfig | null, p: Platform, agentIds: readonly string[]): string | null {
  const id = section(config, p)?.agentId;
  if (typeof id === "string" && agentIds.includes(id)) return id;
  return agentIds[0] ?? null;
}

export function hasSection(config: AppConfig | null, p: Platform): boolean {
  return section(config, p) !== null;
}

export type MailProvider = "gmail" | "icloud" | "yahoo" | "fastmail" | "other";
export type MailGuess = MailProvider | "outlook" | null;

export const MAIL_PROVIDERS: readonly MailProvider[] = ["gmail", "icloud", "yahoo", "fastmail", "other"];

export const PROVIDER_SERVERS: Record<Exclude<MailProvider, "other">, {
  imap: string;
  smtp: string;
  smtpPort: number;
  appPasswords: string;
}> = {
  gmail: { imap: "imap.gmail.com", smtp: "smtp.gmail.com", smtpPort: 465, appPasswords: "https://myaccount.google.com/apppasswords" },
  icloud: { imap: "imap.mail.me.com", smtp: "smtp.mail.me.com", smtpPort: 587, appPasswords: "https://appleid.apple.com/account/manage" },
  yahoo: { imap: "imap.mail.yahoo.com", smtp: "smtp.mail.yahoo.com", smtpPort: 465, appPasswords: "https://login.yahoo.com/account/security" },
  fastmail: { imap: "imap.fastmail.com", smtp: "smtp.fastmail.com", smtpPort: 465, appPasswords: "https://app.fastmail.com/settings/security" },
};

export function guessProvider(address: string): MailGuess {
  const at = address.trim().toLowerCase().split("@");
  const domain = at.length > 1 ? at[at.length - 1]! : "";
  if (!domain) return null;
  if (domain === "gmail.com" || domain === "googlemail.com") return "gmail";
  if (domain === "icloud.com" || domain === "me.com" || domain === "mac.com") return "icloud";
  if (domain.startsWith("yahoo.") || domain === "ymail.com") return "yahoo";
  if (domain.startsWith("fastmail.")) return "fastmail";
  const first = domain.split(".")[0];
  if (first === "outlook" || first === "hotmail" || first === "live" || first === "msn") return "outlook";
  return null;
}

export interface MailForm {
  address: string;
  provider: MailProvider;
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
  username: string;
}

// The `server` argument of email_set_account.
export function serverArgument(f: MailForm): Record<string, unknown> {
  if (f.provider === "other") {
    return { address: f.address, username: f.username, imapHost: f.imapHost, imapPort: f.imapPort, smtpHost: f.smtpHost, smtpPort: f.smtpPort };
  }
  const s = PROVIDER_SERVERS[f.provider];
  return { address: f.address, username: "", imapHost: s.imap, imapPort: 993, smtpHost: s.smtp, smtpPort: s.smtpPort };
}

export const SLACK_MANIFEST = {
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

export const LINKS = {
  botFather: "https://t.me/BotFather",
  discordPortal: "https://discord.com/developers/applications",
  slackApps: "https://api.slack.com/apps",
  slackCreate: `https://api.slack.com/apps?new_app=1&manifest_json=${encodeURIComponent(JSON.stringify(SLACK_MANIFEST))}`,
};
