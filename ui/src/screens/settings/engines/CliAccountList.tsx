import { useEffect, useState } from "preact/hooks";
import { commands } from "../../../api/client";
import { showError } from "../../../api/errors";
import type { AppConfig } from "../../../api/types";
import { CliSetupFlow } from "../../../engines/CliSetupFlow";
import type { AccountState, EnginesStatus } from "../../../engines/readiness";
import { useI18n } from "../../../i18n";
import { useStore } from "../../../lib/store";
import { app, appStore } from "../../../state/app";
import { Badge, Switch } from "../controls";
import { accountName, type CliAccount, cliAccounts, clockTime, moveAccount } from "./accounts";
import { askConfirm } from "../../../frame/ConfirmDialog";

const LABEL_MAX = 40;

async function saveAccounts(change: (list: CliAccount[]) => CliAccount[]): Promise<boolean> {
  const saved = await app.saveConfig((cur) => ({ cliAccounts: change(cliAccounts(cur)) }));
  await app.refreshEngines();
  return saved !== null;
}

// Runs an account command that answers with the whole settings record.
async function withConfig(run: () => Promise<unknown>): Promise<boolean> {
  try {
    const saved = (await run()) as AppConfig;
    appStore.set({ config: saved });
    await app.refreshEngines();
    return true;
  } catch (e) {
    showError(e);
    return false;
  }
}

function LabelField({ account, defaultName }: { account: CliAccount; defaultName: string }) {
  const { t } = useI18n();
  const [text, setText] = useState(account.label);
  useEffect(() => setText(account.label), [account.label]);
  const isDefault = account.id === "default";
  return (
    <input
      class="vs-input cli-account-label"
      value={text}
      maxLength={LABEL_MAX}
      aria-label={accountName(account, defaultName)}
      placeholder={isDefault ? defaultName : t("settings.accounts.labelPlaceholder")}
      spellcheck={false}
      autocomplete="off"
      onInput={(e) => setText(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
      }}
      onBlur={() => {
        const label = text.trim();
        if (label === account.label) return;
        void saveAccounts((list) =>
          list.map((a) => (a.cli === account.cli && a.id === account.id ? { ...a, label } : a)),
        ).then((ok) => {
          if (!ok) setText(account.label);
        });
      }}
    />
  );
}

// A coding CLI's accounts in the order replies try them, with their states, and the ways
// to add, name, order, switch, sign in and remove them.
export function CliAccountList({ cli }: { cli: "claude" | "codex" }) {
  const { t } = useI18n();
  const config = useStore(appStore, (s) => s.config);
  const engines = useStore(appStore, (s) => s.engines) as EnginesStatus | null;
  const [adding, setAdding] = useState(false);
  const [newLabel, setNewLabel] = useState("");
  const all = cliAccounts(config);
  const entries = all.filter((a) => a.cli === cli);
  const states = (engines?.accounts ?? []).filter((s) => s.cli === cli);
  const stateOf = (a: CliAccount): AccountState | undefined => states.find((s) => s.id === a.id);
  const carriesActive = states.some((s) => typeof s.active === "boolean");
  const defaultName = t("settings.accounts.defaultName");
  const now = Date.now();
  const activeEntry = entries.find((a) => stateOf(a)?.active === true);

  const add = async () => {
    setAdding(true);
    const ok = await withConfig(() => commands.cliAccountAdd(cli, newLabel.trim()));
    setAdding(false);
    if (ok) setNewLabel("");
  };

  return (
    <div class="cli-accounts" data-accounts={cli}>
      <span class="vs-label">{t("settings.accounts.title")}</span>
      <p class="vs-hint">{t("settings.accounts.intro")}</p>
      {carriesActive &&
        (activeEntry ? (
          <p class="cli-accounts-status cli-accounts-ok">
            {t("settings.accounts.nextUp", { name: accountName(activeEntry, defaultName) })}
          </p>
        ) : (
          <p class="cli-accounts-status cli-accounts-none">{t("settings.accounts.noneUsable")}</p>
        ))}
      <ol class="cli-account-rows">
        {entries.map((a, i) => {
          const st = stateOf(a);
          const name = accountName(a, defaultName);
          const limited = typeof st?.limitedUntil === "number" && st.limitedUntil > now ? st.limitedUntil : null;
          const skipped = typeof st?.skippedUntil === "number" && st.skippedUntil > now ? st.skippedUntil : null;
          const active = st?.active === true;
          return (
            <li
              key={a.id}
              class={`cli-account${active ? " cli-account-active" : ""}${a.enabled ? "" : " cli-account-off"}`}
              data-account={a.id}
            >
              <div class="cli-account-row">
                <span class="cli-account-pos">{i + 1}</span>
                <LabelField account={a} defaultName={defaultName} />
                <span class="cli-account-badges">
                  {active && <Badge tone="ok">{t("settings.accounts.active")}</Badge>}
                  {a.id === "default" && <Badge>{t("settings.accounts.defaultBadge")}</Badge>}
                  {st?.loggedIn === true && <Badge tone="ok">{t("settings.signedIn")}</Badge>}
                  {st?.loggedIn === false && <Badge tone="danger">{t("engine.notSignedIn")}</Badge>}
                  {limited !== null && (
                    <span class="vs-badge cli-badge-warn">
                      {t("settings.accounts.limitedUntil", { time: clockTime(limited) })}
                    </span>
                  )}
                  {skipped !== null && (
                    <Badge tone="danger">{t("settings.accounts.skippedUntil", { time: clockTime(skipped) })}</Badge>
                  )}
                  {(limited !== null || skipped !== null) && (
                    <button
                      type="button"
                      class="vs-btn-ghost vs-btn-small"
                      onClick={async () => {
                        try {
                          await commands.cliAccountReset(cli, a.id);
                        } catch (e) {
                          showError(e);
                        }
                        await app.refreshEngines();
                      }}
                    >
                      {t("settings.accounts.retry")}
                    </button>
                  )}
                </span>
                <span class="cli-account-actions">
                  {carriesActive && !active && st?.loggedIn !== false && (
                    <button
                      type="button"
                      class="vs-btn-ghost vs-btn-small"
                      onClick={() => void withConfig(() => commands.cliAccountUse(cli, a.id))}
                    >
                      {t("settings.accounts.useNow")}
                    </button>
                  )}
                  <Switch
                    checked={a.enabled}
                    label={t("settings.accounts.enabled")}
                    onChange={(on) =>
                      saveAccounts((list) =>
                        list.map((x) => (x.cli === cli && x.id === a.id ? { ...x, enabled: on } : x)),
                      )
                    }
                  />
                  <button
                    type="button"
                    class="vs-btn-ghost vs-btn-small"
                    aria-label={t("settings.accounts.moveUp")}
                    title={t("settings.accounts.moveUp")}
                    disabled={i === 0}
                    onClick={() => void saveAccounts((list) => moveAccount(list, cli, a.id, -1))}
                  >
                    ↑
                  </button>
                  <button
                    type="button"
                    class="vs-btn-ghost vs-btn-small"
                    aria-label={t("settings.accounts.moveDown")}
                    title={t("settings.accounts.moveDown")}
                    disabled={i === entries.length - 1}
                    onClick={() => void saveAccounts((list) => moveAccount(list, cli, a.id, 1))}
                  >
                    ↓
                  </button>
                  {a.id !== "default" && (
                    <button
                      type="button"
                      class="vs-btn-ghost vs-btn-small"
                      aria-label={t("settings.remove")}
                      title={t("settings.remove")}
                      onClick={async () => {
                        if (!(await askConfirm(t("settings.accounts.removeConfirm", { name }), { danger: true }))) return;
                        void withConfig(() => commands.cliAccountRemove(cli, a.id));
                      }}
                    >
                      ×
                    </button>
                  )}
                </span>
              </div>
              {a.id !== "default" && st?.loggedIn !== true && <CliSetupFlow cli={cli} account={a.id} />}
            </li>
          );
        })}
      </ol>
      <form
        class="vs-row cli-account-add"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input
          class="vs-input"
          value={newLabel}
          maxLength={LABEL_MAX}
          aria-label={t("settings.accounts.labelPlaceholder")}
          placeholder={t("settings.accounts.labelPlaceholder")}
          autocomplete="off"
          onInput={(e) => setNewLabel(e.currentTarget.value)}
        />
        <button type="submit" class="vs-btn-ghost" disabled={adding}>
          {t("settings.accounts.add")}
        </button>
      </form>
      <p class="vs-hint">{t("settings.accounts.note")}</p>
    </div>
  );
}
