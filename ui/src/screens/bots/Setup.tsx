// Each platform's own setup steps: bot tokens, the Slack app, Signal support and the mailbox.
import { useEffect, useState } from "preact/hooks";
import QRCode from "qrcode";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { openUrl } from "../../shell";
import { app, appStore } from "../../state/app";
import { LineIcon } from "../skills/icons";
import {
  emailServer,
  guessProvider,
  LINKS,
  MAIL_PROVIDERS,
  mailboxSet,
  PROVIDER_SERVERS,
  serverArgument,
  type MailForm,
  type MailProvider,
  type Platform,
  type SignalState,
} from "./rules";
import { SetupStep, VerifiedSecretRow } from "./Steps";

const open = (url: string) => void openUrl(url).catch(showError);

function TokenSteps({ platform }: { platform: "telegram" | "discord" }) {
  const { t } = useI18n();
  const stored = useStore(appStore, (s) => !!s.secrets[`${platform}-bot-token`]);
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const verify = async () => {
    setBusy(true);
    try {
      const name = (await commands.botSetToken(platform, token)) as string;
      setToken("");
      toasts.success(t("bots.verified", { name }));
      await app.refreshSecrets();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };
  const change = async () => {
    try {
      await commands.botClearToken(platform);
    } catch (e) {
      showError(e);
    }
    await app.refreshSecrets();
  };
  const telegram = platform === "telegram";
  return (
    <>
      <SetupStep n={1} done={stored} active={!stored} title={t(telegram ? "bots.step1Telegram" : "bots.step1Discord")}>
        {!stored && (
          <button type="button" class="sk-btn" onClick={() => open(telegram ? LINKS.botFather : LINKS.discordPortal)}>
            <LineIcon name="external" size={14} />
            {t(telegram ? "bots.openBotFather" : "bots.openPortal")}
          </button>
        )}
      </SetupStep>
      <SetupStep n={2} done={stored} active={false} title={t("bots.token")}>
        {stored ? (
          <VerifiedSecretRow onChange={() => void change()} />
        ) : (
          <div class="bt-row">
            <input
              class="sk-input"
              type="password"
              autocomplete="off"
              aria-label={t("bots.token")}
              placeholder={t("bots.tokenPlaceholder")}
              value={token}
              onInput={(e) => setToken(e.currentTarget.value)}
            />
            <button type="button" class="btn-primary" disabled={busy || !token.trim()} onClick={() => void verify()}>
              {t("bots.verify")}
            </button>
          </div>
        )}
      </SetupStep>
    </>
  );
}

function SlackSteps() {
  const { t } = useI18n();
  const done = useStore(appStore, (s) => !!s.secrets["slack-bot-token"] && !!s.secrets["slack-app-token"]);
  const [bot, setBot] = useState("");
  const [appToken, setAppToken] = useState("");
  const [busy, setBusy] = useState(false);
  const verify = async () => {
    setBusy(true);
    try {
      const name = (await commands.slackSetTokens(bot, appToken)) as string;
      setBot("");
      setAppToken("");
      toasts.success(t("bots.verified", { name }));
      await app.refreshSecrets();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };
  const change = async () => {
    try {
      await commands.botClearToken("slack");
    } catch (e) {
      showError(e);
    }
    await app.refreshSecrets();
  };
  return (
    <>
      <SetupStep n={1} done={done} active={!done} title={t("messengers.slackStep1")}>
        {!done && (
          <button type="button" class="sk-btn" onClick={() => open(LINKS.slackCreate)}>
            <LineIcon name="external" size={14} />
            {t("messengers.slackCreate")}
          </button>
        )}
      </SetupStep>
      <SetupStep n={2} done={done} active={false} title={t("messengers.slackStep2")}>
        {!done && (
          <>
            <p class="bt-text">{t("messengers.slackStep2App")}</p>
            <button type="button" class="sk-btn" onClick={() => open(LINKS.slackApps)}>
              <LineIcon name="external" size={14} />
              {t("messengers.slackOpenApps")}
            </button>
          </>
        )}
      </SetupStep>
      <SetupStep n={3} done={done} active={false} title={t("messengers.slackStep3")}>
        {done ? (
          <VerifiedSecretRow onChange={() => void change()} />
        ) : (
          <div class="bt-col">
            <input class="sk-input" type="password" autocomplete="off" aria-label={t("messengers.slackBotPlaceholder")}
              placeholder={t("messengers.slackBotPlaceholder")} value={bot} onInput={(e) => setBot(e.currentTarget.value)} />
            <input class="sk-input" type="password" autocomplete="off" aria-label={t("messengers.slackAppPlaceholder")}
              placeholder={t("messengers.slackAppPlaceholder")} value={appToken} onInput={(e) => setAppToken(e.currentTarget.value)} />
            <div>
              <button type="button" class="btn-primary" disabled={busy || !bot.trim() || !appToken.trim()} onClick={() => void verify()}>
                {t("bots.verify")}
              </button>
            </div>
          </div>
        )}
      </SetupStep>
    </>
  );
}

export interface SignalProgress {
  stage: string;
  percent?: number | null;
  text: string;
}

// The device-link URI as the phone scans it: a 240-pixel PNG with a quiet zone of one module.
function SignalQr({ uri }: { uri: string }) {
  const { t } = useI18n();
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    QRCode.toDataURL(uri, { width: 240, margin: 1 })
      .then((url) => live && setSrc(url))
      .catch(() => live && setSrc(null));
    return () => {
      live = false;
    };
  }, [uri]);
  if (!src) return <span class="bt-spinner" aria-hidden="true" />;
  return <img class="bt-qr" src={src} width={160} height={160} alt={t("messengers.signalQr")} data-uri={uri} />;
}

const STAGE_KEY: Record<string, string> = { java: "messengers.signalStage.java", signal: "messengers.signalStage.signal", extract: "messengers.signalStage.extract" };

function SignalSteps({
  signal,
  progress,
  running,
  reload,
}: {
  signal: SignalState | null;
  progress: SignalProgress | null;
  running: boolean;
  reload: () => Promise<void>;
}) {
  const { t } = useI18n();
  const [installing, setInstalling] = useState(false);
  const [link, setLink] = useState<"idle" | "preparing" | "waiting">("idle");
  const [uri, setUri] = useState<string | null>(null);
  const installed = !!signal?.installed;
  const busy = installing || !!signal?.installing;
  const install = async () => {
    setInstalling(true);
    try {
      const version = (await commands.signalInstall()) as string;
      toasts.success(t("messengers.signalInstalled", { version }));
    } catch (e) {
      showError(e);
    } finally {
      setInstalling(false);
      await reload();
    }
  };
  const startLink = async () => {
    setLink("preparing");
    try {
      const linkUri = (await commands.signalLinkStart()) as string;
      setUri(linkUri);
      setLink("waiting");
      const r = (await commands.signalLinkFinish(linkUri)) as { account: string };
      toasts.success(t("messengers.signalLinked", { account: r.account }));
    } catch (e) {
      showError(e);
    } finally {
      setUri(null);
      setLink("idle");
      await reload();
    }
  };
  const unlink = async () => {
    try {
      await commands.signalUnlink();
      toasts.message(t("messengers.signalUnlinked"));
    } catch (e) {
      showError(e);
    }
    await reload();
  };
  const percent = progress?.percent ?? null;
  return (
    <>
      <SetupStep n={1} done={installed && !busy} active={!installed} title={t("messengers.signalStep1")}>
        {busy ? (
          <div class="bt-progress" data-signal-progress>
            <span>
              <span class="bt-spinner" aria-hidden="true" />
              {progress ? t(STAGE_KEY[progress.stage] ?? "messengers.signalInstalling") : t("messengers.signalInstalling")}
              {percent != null ? ` ${percent}%` : ""}
            </span>
            <div class="bt-bar">
              <div class="bt-bar-fill" style={{ width: `${percent ?? 5}%` }} data-percent={percent ?? ""} />
            </div>
          </div>
        ) : installed ? (
          <div class="bt-row">
            <span class="bt-ok">{t("messengers.signalInstalled", { version: signal?.version ?? "" })}</span>
            <button type="button" class="sk-btn sk-btn-ghost" disabled={running} onClick={() => void install()}>
              {t("messengers.signalUpdate")}
            </button>
          </div>
        ) : (
          <button type="button" class="btn-primary" onClick={() => void install()}>
            <LineIcon name="download" size={14} />
            {t("messengers.signalInstall")}
          </button>
        )}
        <p class="bt-faint">{t("messengers.signalNotice")}</p>
      </SetupStep>
      <SetupStep n={2} done={!!signal?.account} active={installed && !signal?.account} title={t("messengers.signalStep2")}>
        {signal?.account ? (
          <div class="bt-row">
            <span class="bt-ok">{t("messengers.signalLinked", { account: signal.account })}</span>
            <button type="button" class="sk-btn sk-btn-ghost" onClick={() => void unlink()}>
              {t("messengers.signalUnlink")}
            </button>
          </div>
        ) : link === "preparing" ? (
          <p class="bt-text">
            <span class="bt-spinner" aria-hidden="true" />
            {t("messengers.signalPreparing")}
          </p>
        ) : link === "waiting" && uri ? (
          <div class="bt-link-code">
            <SignalQr uri={uri} />
            <p class="bt-text">{t("messengers.signalWaiting")}</p>
          </div>
        ) : (
          <button type="button" class="sk-btn" disabled={!installed || busy} onClick={() => void startLink()}>
            {t("messengers.signalLink")}
          </button>
        )}
      </SetupStep>
    </>
  );
}

const PROVIDER_LABEL: Record<MailProvider, string> = {
  gmail: "messengers.provider.gmail",
  icloud: "messengers.provider.icloud",
  yahoo: "messengers.provider.yahoo",
  fastmail: "messengers.provider.fastmail",
  other: "messengers.provider.other",
};
const PROVIDER_STEP: Record<MailProvider, string> = {
  gmail: "messengers.emailStep2.gmail",
  icloud: "messengers.emailStep2.icloud",
  yahoo: "messengers.emailStep2.yahoo",
  fastmail: "messengers.emailStep2.fastmail",
  other: "messengers.emailStep2.other",
};

function EmailSteps() {
  const { t } = useI18n();
  const config = useStore(appStore, (s) => s.config);
  const secrets = useStore(appStore, (s) => s.secrets);
  const set = mailboxSet(config, secrets);
  const [accounts, setAccounts] = useState<{ id: string; email: string }[]>([]);
  const [form, setForm] = useState<MailForm>({
    address: "", provider: "gmail", imapHost: "", imapPort: 993, smtpHost: "", smtpPort: 465, username: "",
  });
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    commands.mailAccounts().then(
      (v) => setAccounts(((v as { accounts?: { id: string; email: string }[] })?.accounts) ?? []),
      () => {},
    );
  }, []);
  const reread = async () => {
    await app.refreshSecrets();
    try {
      appStore.set({ config: await commands.configGet() });
    } catch {
      // the shown settings stay
    }
  };
  const guess = guessProvider(form.address);
  const run = async (fn: () => Promise<unknown>) => {
    setBusy(true);
    try {
      const address = (await fn()) as string;
      setPassword("");
      toasts.success(t("messengers.emailSaved", { address }));
      await reread();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };
  const change = async () => {
    try {
      await commands.botClearToken("email");
    } catch (e) {
      showError(e);
    }
    await reread();
  };
  const setAddress = (address: string) => {
    const g = guessProvider(address);
    setForm((f) => ({ ...f, address, provider: g && g !== "outlook" ? g : f.provider }));
  };
  const page = form.provider !== "other" ? PROVIDER_SERVERS[form.provider].appPasswords : null;
  return (
    <>
      {!set && accounts.length > 0 && (
        <li class="bt-accounts">
          <div class="bt-step-title">{t("messengers.emailUseAccount")}</div>
          {accounts.map((a) => (
            <div class="bt-row" key={a.id}>
              <span>{t("messengers.emailUseAccountBody", { email: a.email })}</span>
              <button type="button" class="sk-btn" disabled={busy} onClick={() => void run(() => commands.emailUseAccount(a.id))}>
                {t("kits.turnOn")}
              </button>
            </div>
          ))}
        </li>
      )}
      <SetupStep n={1} done={set} active={!set} title={t("messengers.emailStep1")}>
        <label class="bt-label">
          {t("messengers.emailProvider")}
          <select class="sk-input" value={form.provider}
            onChange={(e) => setForm({ ...form, provider: e.currentTarget.value as MailProvider })}>
            {MAIL_PROVIDERS.map((p) => (
              <option key={p} value={p}>{t(PROVIDER_LABEL[p])}</option>
            ))}
          </select>
        </label>
        <p class="bt-text">{t(PROVIDER_STEP[form.provider])}</p>
        {page && (
          <button type="button" class="sk-btn" onClick={() => open(page)}>
            <LineIcon name="external" size={14} />
            {t("messengers.emailOpenAppPassword")}
          </button>
        )}
        <p class="bt-faint">{t("messengers.emailOutlook")}</p>
      </SetupStep>
      <SetupStep n={2} done={set} active={false} title={t("messengers.emailStep3")}>
        {set ? (
          <VerifiedSecretRow label={emailServer(config).address} onChange={() => void change()} />
        ) : (
          <div class="bt-col">
            <input class="sk-input" type="email" autocomplete="off" aria-label={t("messengers.emailAddress")}
              placeholder={t("messengers.emailAddress")} value={form.address} onInput={(e) => setAddress(e.currentTarget.value)} />
            {guess === "outlook" && <p class="bt-error">{t("messengers.emailOutlook")}</p>}
            {form.provider === "other" && (
              <div class="bt-grid">
                <input class="sk-input" aria-label={t("messengers.emailImap")} placeholder={t("messengers.emailImap")} value={form.imapHost}
                  onInput={(e) => setForm({ ...form, imapHost: e.currentTarget.value })} />
                <input class="sk-input" type="number" aria-label={t("messengers.emailPort")} value={form.imapPort}
                  onInput={(e) => setForm({ ...form, imapPort: Number(e.currentTarget.value) })} />
                <input class="sk-input" aria-label={t("messengers.emailSmtp")} placeholder={t("messengers.emailSmtp")} value={form.smtpHost}
                  onInput={(e) => setForm({ ...form, smtpHost: e.currentTarget.value })} />
                <input class="sk-input" type="number" aria-label={t("messengers.emailPort")} value={form.smtpPort}
                  onInput={(e) => setForm({ ...form, smtpPort: Number(e.currentTarget.value) })} />
                <input class="sk-input bt-span" aria-label={t("messengers.emailUsername")} placeholder={t("messengers.emailUsername")}
                  value={form.username} onInput={(e) => setForm({ ...form, username: e.currentTarget.value })} />
              </div>
            )}
            <input class="sk-input" type="password" autocomplete="off" aria-label={t("messengers.emailPassword")}
              placeholder={t("messengers.emailPassword")} value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
            <div>
              <button type="button" class="btn-primary"
                disabled={busy || !form.address.trim() || !password.trim() || guess === "outlook"}
                onClick={() => void run(() => commands.emailSetAccount(serverArgument(form), password))}>
                {t("messengers.emailVerify")}
              </button>
            </div>
          </div>
        )}
      </SetupStep>
    </>
  );
}

export function PlatformSetup({
  platform,
  signal,
  progress,
  running,
  reloadSignal,
}: {
  platform: Platform;
  signal: SignalState | null;
  progress: SignalProgress | null;
  running: boolean;
  reloadSignal: () => Promise<void>;
}) {
  switch (platform) {
    case "telegram":
    case "discord":
      return <TokenSteps platform={platform} />;
    case "slack":
      return <SlackSteps />;
    case "signal":
      return <SignalSteps signal={signal} progress={progress} running={running} reload={reloadSignal} />;
    case "email":
      return <EmailSteps />;
  }
}
