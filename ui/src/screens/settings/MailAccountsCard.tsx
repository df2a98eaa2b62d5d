import { useEffect, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError, toAppError } from "../../api/errors";
import type { CallbackPage } from "../../api/types";
import { useI18n } from "../../i18n";
import { toasts } from "../../lib/toast";
import { Badge, Section } from "./controls";
import { askConfirm } from "../../frame/ConfirmDialog";
import { afterPress } from "../../lib/once";

export const MAIL_PROVIDERS = ["google", "microsoft"] as const;
export type MailProvider = (typeof MAIL_PROVIDERS)[number];

export interface MailAccount {
  id: string;
  provider: string;
  email: string;
  addedAt: number;
}

export interface MailStatus {
  accounts: MailAccount[];
  available: string[];
}

// The answer of mail_accounts_status, with anything malformed left out.
export function mailStatusOf(v: unknown): MailStatus {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const accounts = (Array.isArray(o.accounts) ? o.accounts : []).filter(
    (a): a is MailAccount =>
      !!a && typeof a === "object" && typeof (a as MailAccount).id === "string" && typeof (a as MailAccount).email === "string",
  );
  const available = (Array.isArray(o.available) ? o.available : []).filter((p): p is string => typeof p === "string");
  return { accounts, available };
}

function MailIcon() {
  return (
    <svg class="vs-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" aria-hidden="true">
      <rect x="3" y="5.5" width="18" height="13" rx="2" />
      <path d="M3.5 7l8.5 6 8.5-6" />
    </svg>
  );
}

// Settings → Mail and calendar: connected Google and Microsoft mailboxes, a browser sign-in
// per provider (Cancel while it waits), and Disconnect.
export function MailAccountsCard() {
  const { t } = useI18n();
  const [status, setStatus] = useState<MailStatus | null>(null);
  const [running, setRunning] = useState<MailProvider | null>(null);

  const reload = async () => {
    try {
      setStatus(mailStatusOf(await commands.mailAccounts()));
    } catch (e) {
      showError(e);
    }
  };
  useEffect(() => {
    void reload();
  }, []);

  const page = (): CallbackPage => ({
    successTitle: t("account.browserDoneTitle"),
    successBody: t("account.browserDoneBody"),
    errorTitle: t("account.browserErrorTitle"),
    errorBody: t("account.browserErrorBody"),
  });

  const connect = async (provider: MailProvider) => {
    setRunning(provider);
    try {
      const account = (await commands.mailAccountConnect(provider, page())) as Partial<MailAccount> | null;
      toasts.success(t("mailAccounts.connected", { email: account?.email ?? "" }));
      await reload();
    } catch (e) {
      if (toAppError(e).code !== "SIGN_IN_CANCELLED") showError(e);
    }
    setRunning(null);
  };

  const cancel = async () => {
    try {
      await commands.mailAccountCancel();
    } catch (e) {
      showError(e);
    }
  };

  const remove = async (a: MailAccount) => {
    if (!(await askConfirm(t("mailAccounts.removeConfirm", { email: a.email }), { danger: true }))) return;
    try {
      await commands.mailAccountRemove(a.id);
    } catch (e) {
      showError(e);
    }
    await reload();
  };

  const available = status?.available ?? [];
  return (
    <Section id="mail" title={t("mailAccounts.title")} intro={t("mailAccounts.intro")}>
      {status && status.accounts.length > 0 && (
        <ul class="vs-mcp-list">
          {status.accounts.map((a) => (
            <li key={a.id} class="vs-mcp-row" data-account={a.id}>
              <MailIcon />
              <div class="vs-mcp-main">
                <span class="vs-mail-email" title={a.email}>
                  {a.email}
                </span>{" "}
                <Badge>{MAIL_PROVIDERS.includes(a.provider as MailProvider) ? t(`mailAccounts.provider.${a.provider}`) : a.provider}</Badge>
              </div>
              <div class="vs-mcp-actions">
                <button type="button" class="vs-btn-ghost" onClick={() => void remove(a)}>
                  {t("mailAccounts.remove")}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      <div class="vs-mail-connect">
        {MAIL_PROVIDERS.map((p) =>
          running === p ? (
            <button key={p} type="button" class="vs-btn-ghost" data-mail-provider={p} onClick={afterPress(() => void cancel())}>
              {t("account.cancel")}
            </button>
          ) : (
            <button
              key={p}
              type="button"
              class="btn-primary"
              data-mail-provider={p}
              disabled={!available.includes(p) || running !== null}
              onClick={() => void connect(p)}
            >
              {t(`mailAccounts.connect.${p}`)}
            </button>
          ),
        )}
      </div>
      {status && available.filter((p) => (MAIL_PROVIDERS as readonly string[]).includes(p)).length < MAIL_PROVIDERS.length && (
        <p class="vs-hint">{t("mailAccounts.unavailable")}</p>
      )}
      <p class="vs-hint">{t("mailAccounts.privacy")}</p>
    </Section>
  );
}
