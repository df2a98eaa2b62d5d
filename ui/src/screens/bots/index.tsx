// The Bots screen: the phone card, a tab per messenger with its setup steps, the answering
// agent, the on/off switch, pairing codes and the paired accounts.
import { useEffect, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { onGatewayPaired, onRemoteControl, onSignalSetup, openSignIn } from "../../api/events";
import type { Agent, GatewayStatus } from "../../api/types";
import { AgentAvatar } from "../../avatar/AgentAvatar";
import { firstReadyEngine } from "../../engines/readiness";
import { useReadiness } from "../../engines/useReadiness";
import { useI18n } from "../../i18n";
import { isolated } from "../../i18n/isolate";
import { EmptyState } from "../../illustrations/EmptyState";
import { useOnce } from "../../lib/once";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { app, appStore } from "../../state/app";
import { useBotStatus } from "../../state/bots";
import { LineIcon } from "../skills/icons";
import {
  emailServer,
  handleText,
  hasSection,
  isReady,
  pairingLine,
  PLATFORM_INFO,
  PLATFORMS,
  platformAgentId,
  statusOf,
  type Platform,
  type SignalState,
  type Tab,
} from "./rules";
import { PlatformSetup, type SignalProgress } from "./Setup";
import { SetupStep } from "./Steps";
import "../skills/controls.css";
import "./bots.css";

interface AllowedUser {
  platform: string;
  userId: string;
  display: string;
}

// Listens to a back-end event while mounted.
function useEvent<T>(subscribe: (fn: (p: T) => void) => Promise<() => void>, fn: (p: T) => void, deps: unknown[] = []) {
  useEffect(() => {
    let alive = true;
    let un: (() => void) | null = null;
    void subscribe(fn).then((u) => {
      if (alive) un = u;
      else u();
    });
    return () => {
      alive = false;
      un?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

// The settings as stored, so a later whole-record save does not undo what a command changed.
async function rereadConfig() {
  try {
    appStore.set({ config: await commands.configGet() });
  } catch {
    // the shown settings stay
  }
}

function PhoneCard({ statuses, onTelegram }: { statuses: GatewayStatus[]; onTelegram: () => void }) {
  const { t } = useI18n();
  const user = useStore(appStore, (s) => s.user);
  const [remote, setRemote] = useState<{ enabled?: boolean } | null>(null);
  const [changing, setChanging] = useState(false);
  useEffect(() => {
    commands.remoteControlStatus().then((v) => setRemote(v as { enabled?: boolean }), () => {});
  }, [user?.id]);
  useEvent(onRemoteControl, (p) => setRemote(p as { enabled?: boolean }));
  const messenger = statuses.some((s) => s.running);
  const web = !!user && !!remote?.enabled;
  const toggle = async () => {
    setChanging(true);
    try {
      setRemote((await commands.remoteControlSet(!remote?.enabled)) as { enabled?: boolean });
    } catch (e) {
      showError(e);
      commands.remoteControlStatus().then((v) => setRemote(v as { enabled?: boolean }), () => {});
    } finally {
      setChanging(false);
    }
  };
  return (
    <section class="bt-card bt-phone" aria-label={t("phone.title")}>
      <h2 class="bt-card-title">{t("phone.title")}</h2>
      <p class="bt-text">{t("phone.intro")}</p>
      <ol class="bt-steps">
        <SetupStep n={1} done={messenger} active={false} title={t("phone.messengerTitle")}>
          <p class="bt-text">{t("phone.messengerBody")}</p>
          {!messenger && (
            <button type="button" class="sk-btn" onClick={onTelegram}>
              {t("phone.connectTelegram")}
            </button>
          )}
        </SetupStep>
        <SetupStep n={2} done={web} active={false} title={t("phone.webTitle")}>
          <p class="bt-text">{t("phone.webBody")}</p>
          {user ? (
            <label class="bt-row">
              <button type="button" role="switch" aria-checked={!!remote?.enabled} disabled={changing}
                class={`bt-switch${remote?.enabled ? " bt-switch-on" : ""}`} onClick={() => void toggle()}>
                <span class="bt-switch-knob" />
              </button>
              {t("remote.allow")}
            </label>
          ) : (
            <button type="button" class="sk-btn" onClick={openSignIn}>
              {t("account.signIn")}
            </button>
          )}
          <p class="bt-faint">{t("phone.relayNotice")}</p>
        </SetupStep>
        <SetupStep n={3} done={messenger || web} active={false} title={t("phone.approveTitle")}>
          <p class="bt-text">{t("phone.approveBody")}</p>
          <p class="bt-faint">{t("phone.approveNote")}</p>
        </SetupStep>
      </ol>
    </section>
  );
}

function AgentChoice({ platform, agents, chosen }: { platform: Platform; agents: Agent[]; chosen: Agent | null }) {
  const { t } = useI18n();
  const config = useStore(appStore, (s) => s.config);
  const readiness = useReadiness();
  if (agents.length === 0) return <EmptyState scene="people" size="xs" title={t("agents.noneYet")} />;
  const inert = !hasSection(config, platform);
  const choose = (id: string) => {
    if (inert) return;
    void app.saveConfig((cur: Record<string, unknown>) => ({
      ...cur,
      [platform]: { ...(cur[platform] as Record<string, unknown>), agentId: id },
    }));
  };
  const noEngine =
    chosen && readiness.engines && !firstReadyEngine((chosen.priority as string[]) ?? [], readiness);
  return (
    <>
      <div class="bt-chips" role="radiogroup" aria-label={t("bots.agent")}>
        {agents.map((a) => (
          <button key={a.id} type="button" role="radio" aria-checked={a.id === chosen?.id}
            class={`bt-chip${a.id === chosen?.id ? " bt-chip-on" : ""}`} onClick={() => choose(a.id)}>
            <AgentAvatar agent={a} size="xs" still />
            {a.name}
          </button>
        ))}
      </div>
      {noEngine && chosen && (
        <p class="bt-text">
          {isolated(t("chat.agentNoEngine"), { name: chosen.name })}{" "}
          <button type="button" class="bt-link" onClick={() => app.editAgent(chosen.id)}>
            {t("chat.setUpEngines")}
          </button>
        </p>
      )}
    </>
  );
}

function PlatformPanel({
  platform,
  status,
  allowed,
  signal,
  progress,
  reloadAllowed,
  reloadSignal,
}: {
  platform: Platform;
  status: GatewayStatus;
  allowed: AllowedUser[];
  signal: SignalState | null;
  progress: SignalProgress | null;
  reloadAllowed: () => Promise<void>;
  reloadSignal: () => Promise<void>;
}) {
  const { t } = useI18n();
  const info = PLATFORM_INFO[platform];
  const config = useStore(appStore, (s) => s.config);
  const secrets = useStore(appStore, (s) => s.secrets);
  const agents = useStore(appStore, (s) => s.agents);
  const readiness = useReadiness();
  const [code, setCode] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const ready = isReady(platform, secrets, config, signal);
  const agentId = platformAgentId(config, platform, agents.map((a) => a.id));
  const agent = agents.find((a) => a.id === agentId) ?? null;
  const engineReady =
    !!agent && !!readiness.engines && !!firstReadyEngine((agent.priority as string[]) ?? [], readiness);
  const canStart = ready && engineReady;
  const mine = allowed.filter((u) => u.platform === platform);
  const handle = handleText(platform, status.username);

  const toggle = async () => {
    if (!status.running && !canStart) return;
    try {
      if (status.running) await commands.botStop(platform);
      else await commands.botStart(platform);
    } catch (e) {
      showError(e);
    }
    await rereadConfig();
  };
  const [switching, pressSwitch] = useOnce(toggle);
  const getCode = async () => {
    try {
      const r = (await commands.botPairingCode(platform)) as { code: string };
      setCode(r.code);
    } catch (e) {
      showError(e);
    }
  };
  const copy = async () => {
    if (!code) return;
    try {
      await navigator.clipboard.writeText(pairingLine(platform, code));
    } catch {
      // Refused: the button keeps saying "Copy".
      return;
    }
    setCopied(true);
    setTimeout(() => setCopied(false), 1200);
  };
  const remove = async (u: AllowedUser) => {
    try {
      await commands.botRemoveUser(u.platform, u.userId);
    } catch (e) {
      showError(e);
    }
    await reloadAllowed();
  };
  const n = info.steps;
  const address = emailServer(config).address || "…";
  return (
    <div class="bt-panel" data-platform={platform}>
      <aside class="bt-side">
        <h2 class="bt-panel-title">{t(info.label)}</h2>
        <div class="bt-handle">{handle ?? t("bots.noHandle")}</div>
        <div class="bt-status">
          <span class={`bt-dot${status.running ? " bt-dot-on" : ""}`} aria-hidden="true" />
          <span>{status.running ? t("nav.running") : t("bots.stopped")}</span>
          <button type="button" role="switch" aria-checked={status.running}
            aria-label={status.running ? t("bots.stop") : t("bots.start")}
            class={`bt-switch${status.running ? " bt-switch-on" : ""}`} disabled={switching} aria-busy={switching} onClick={pressSwitch}>
            <span class="bt-switch-knob" />
          </button>
        </div>
        {!status.running && !canStart && <p class="bt-faint">{t("bots.finishSetup")}</p>}
        {status.error && <p class="bt-error" role="alert">{status.error}</p>}
        <div class="bt-count">
          <span>{t("bots.allowed")}</span>
          <strong>{mine.length}</strong>
        </div>
        <p class="bt-faint">{t(platform === "slack" ? "messengers.slackCommands" : "bots.commands")}</p>
      </aside>
      <ol class="bt-steps bt-main">
        <PlatformSetup platform={platform} signal={signal} progress={progress} running={status.running}
          reloadSignal={reloadSignal} />
        <SetupStep n={n + 1} done={status.running} active={ready && !status.running} title={t("bots.step3")}>
          <AgentChoice platform={platform} agents={agents} chosen={agent} />
          <p class="bt-faint">{t(info.hint)}</p>
        </SetupStep>
        <SetupStep n={n + 2} done={mine.length > 0} active={status.running && mine.length === 0} title={t("bots.pairTitle")}>
          <p class="bt-text">{t(info.pairBody, { address })}</p>
          {code ? (
            <div class="bt-code">
              <code class="bt-code-line">{pairingLine(platform, code)}</code>
              <span class="bt-faint">{t("bots.pairExpires")}</span>
              <button type="button" class="sk-btn" onClick={() => void copy()}>
                {copied ? t("chat.copied") : t("chat.copy")}
              </button>
            </div>
          ) : (
            <button type="button" class="sk-btn" disabled={!status.running} onClick={() => void getCode()}>
              {t("bots.pairGenerate")}
            </button>
          )}
          {mine.length === 0 ? (
            <EmptyState scene="people" size="xs" title={t("bots.noAllowed")} />
          ) : (
            <ul class="bt-users">
              {mine.map((u) => (
                <li key={u.userId} class="bt-user">
                  <span>{u.display || u.userId}</span>
                  <button type="button" class="sk-btn sk-btn-ghost bt-remove" onClick={() => void remove(u)}>
                    {t("bots.remove")}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </SetupStep>
      </ol>
    </div>
  );
}

export function BotsScreen() {
  const { t } = useI18n();
  const statuses = useBotStatus();
  const [tab, setTab] = useState<Tab>("telegram");
  const [allowed, setAllowed] = useState<AllowedUser[]>([]);
  const [signal, setSignal] = useState<SignalState | null>(null);
  const [progress, setProgress] = useState<SignalProgress | null>(null);

  const loadAllowed = async (quiet: boolean) => {
    try {
      setAllowed(((await commands.botAllowed()) as AllowedUser[]) ?? []);
    } catch (e) {
      if (!quiet) showError(e);
    }
  };
  const loadSignal = async () => {
    try {
      setSignal((await commands.signalStatus()) as SignalState);
    } catch {
      setSignal(null);
    }
  };
  useEffect(() => {
    void loadAllowed(false);
    void loadSignal();
  }, []);
  useEvent(onGatewayPaired, (p) => {
    toasts.success(t("bots.paired", { user: String(p.user ?? "") }));
    void loadAllowed(true);
  });
  useEvent(onSignalSetup, (p) => {
    if (p.stage === "done" || p.stage === "error") {
      setProgress(null);
      void loadSignal();
    } else {
      setProgress(p);
    }
  });

  return (
    <section class="vt-screen bt-page" data-screen="bots">
      <div class="bt-page-inner">
        <header class="bt-head">
          <div>
            <h1 class="vt-screen-head">{t("bots.title")}</h1>
            <p class="bt-text">{t("bots.intro")}</p>
          </div>
          <small class="bt-faint">{t("bots.billingShort")}</small>
        </header>
        <PhoneCard statuses={statuses} onTelegram={() => setTab("telegram")} />
        <div class="bt-tabs" role="tablist" aria-label={t("bots.tabs")}>
          {PLATFORMS.map((p) => (
            <button key={p} type="button" role="tab" aria-selected={tab === p} class={`bt-tab${tab === p ? " bt-tab-on" : ""}`}
              onClick={() => setTab(p)}>
              {t(PLATFORM_INFO[p].label)}
              {statusOf(statuses, p).running && <span class="bt-dot bt-dot-on" title={t("nav.running")} aria-label={t("nav.running")} />}
            </button>
          ))}
          <button type="button" role="tab" aria-selected={tab === "whatsapp"} class={`bt-tab bt-tab-dim${tab === "whatsapp" ? " bt-tab-on" : ""}`}
            onClick={() => setTab("whatsapp")}>
            <LineIcon name="block" size={14} />
            {t("messengers.whatsapp")}
            <small>{t("messengers.unavailable")}</small>
          </button>
        </div>
        {tab === "whatsapp" ? (
          <div class="bt-card" role="tabpanel">
            <h2 class="bt-card-title">{t("messengers.whatsapp")}</h2>
            <p class="bt-text">{t("messengers.whatsappBody")}</p>
            <p class="bt-text">{t("messengers.whatsappTerms")}</p>
            <p class="bt-text"><em>{t("messengers.whatsappAlt")}</em></p>
          </div>
        ) : (
          <div class="bt-card" role="tabpanel">
            <PlatformPanel
              key={tab}
              platform={tab}
              status={statusOf(statuses, tab)}
              allowed={allowed}
              signal={signal}
              progress={progress}
              reloadAllowed={() => loadAllowed(false)}
              reloadSignal={loadSignal}
            />
          </div>
        )}
      </div>
    </section>
  );
}
