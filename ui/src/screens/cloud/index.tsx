// The Cloud screen: the hosted copy's offer, state, power, moving data and bots into it,
// bringing data back, and its activity log.
import { useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { openSignIn } from "../../api/events";
import { errorText, showError } from "../../api/errors";
import { useI18n } from "../../i18n";
import { formatBytes, percentage, shortDateTime } from "../../i18n/format";
import { EmptyState } from "../../illustrations/EmptyState";
import { saveFile } from "../../shell";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { app, appStore } from "../../state/app";
import {
  botLocation,
  type CloudInstance,
  type CloudStatus,
  type LeftOut,
  leftOutKey,
  leftOutOf,
  offeredBots,
  type PullBackAnswer,
  stateTone,
  timeZone,
  waitForCloudOp,
} from "./rules";
import "../skills/controls.css";
import "./cloud.css";

const ITEMS = [
  ["config", "cloud.itemConfig", true],
  ["memories", "cloud.itemMemories", true],
  ["skills", "cloud.itemSkills", true],
  ["schedules", "cloud.itemSchedules", true],
  ["secrets", "cloud.itemSecrets", true],
  ["sessions", "cloud.itemSessions", false],
] as const;

const LABELS: Record<string, string> = { telegram: "Telegram", discord: "Discord" };

interface LogLine {
  seq: number;
  at?: string | number;
  level?: string;
  text: string;
}

// A log line's time (an ISO text, or milliseconds) in the short date-time form.
function logTime(at: string | number | undefined, intl: string): string {
  const ms = typeof at === "number" ? at : typeof at === "string" ? Date.parse(at) : NaN;
  return Number.isFinite(ms) ? shortDateTime(ms, intl) : "";
}

const fetchStatus = () => commands.cloudStatus() as Promise<CloudStatus>;

function dateText(iso: string | null | undefined, intl: string): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return new Intl.DateTimeFormat(intl, { dateStyle: "medium", timeStyle: "short" }).format(d);
}

function Usage({ label, used, limit }: { label: string; used: number; limit: number }) {
  const { intlLocale } = useI18n();
  const pct = percentage(used, limit);
  return (
    <div class="cl-usage">
      <div class="cl-usage-head">
        <span>{label}</span>
        <span>
          {formatBytes(used, intlLocale)} / {formatBytes(limit, intlLocale)}
        </span>
      </div>
      <div class="cl-bar">
        <div class={pct >= 90 ? "cl-bar-fill cl-bar-full" : "cl-bar-fill"} style={{ width: `${pct}%` }} />
      </div>
    </div>
  );
}

function Offer({ status, onPoll }: { status: CloudStatus; onPoll: () => void }) {
  const { t, intlLocale } = useI18n();
  const s = status.server ?? {};
  const [busy, setBusy] = useState(false);
  const price = new Intl.NumberFormat(intlLocale, {
    style: "currency",
    currency: "USD",
    maximumFractionDigits: 0,
  }).format(s.priceUsd ?? 0);
  const limits = s.limits ?? {};
  const act = async (fn: () => Promise<unknown>, done: string) => {
    setBusy(true);
    try {
      await fn();
      toasts.success(done);
      onPoll();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="cl-card" data-card="offer">
      <h2>{t("cloud.offerTitle")}</h2>
      <p class="cl-price">{s.planIncluded ? t("cloud.offerIncluded") : t("cloud.offerPrice", { price })}</p>
      <ul class="cl-offer">
        <li>{t("cloud.offer1")}</li>
        <li>{t("cloud.offer2")}</li>
        <li>{t("cloud.offer3")}</li>
      </ul>
      <p class="cl-dim">{t("cloud.offerEngines")}</p>
      <p class="cl-dim">
        {t("cloud.offerLimits", {
          mem: formatBytes(limits.memBytes ?? 0, intlLocale),
          disk: formatBytes(limits.diskBytes ?? 0, intlLocale),
          egress: formatBytes(limits.egressBytesMonth ?? 0, intlLocale),
        })}
      </p>
      {s.planIncluded ? (
        <div class="cl-row">
          <button
            type="button"
            class="btn-primary"
            disabled={busy}
            onClick={() => void act(() => commands.cloudActivate(), t("cloud.planActivated"))}
          >
            {t("cloud.turnOnIncluded")}
          </button>
          <span class="cl-dim">{t("cloud.includedNote")}</span>
        </div>
      ) : (
        <div class="cl-row">
          <button
            type="button"
            class="btn-primary"
            disabled={busy || s.available === false}
            onClick={() => void act(() => commands.cloudCheckout(), t("cloud.checkoutOpened"))}
          >
            {t("cloud.subscribe", { price })}
          </button>
          {s.available === false && <span class="cl-dim">{t("cloud.comingSoon")}</span>}
        </div>
      )}
    </section>
  );
}

function StatusCard({ status, reload }: { status: CloudStatus; reload: () => Promise<void> }) {
  const { t, intlLocale } = useI18n();
  const s = status.server ?? {};
  const inst = s.instance as CloudInstance;
  const [powering, setPowering] = useState(false);
  const power = async (action: string) => {
    setPowering(true);
    try {
      await commands.cloudPower(action);
      await reload();
    } catch (e) {
      showError(e);
    } finally {
      setPowering(false);
    }
  };
  const notes: Record<string, [string, string]> = {
    provisioning: [t("cloud.provisioning"), "cl-note"],
    past_due: [t("cloud.pastDue"), "cl-note cl-note-accent"],
    suspended_billing: [t("cloud.suspendedBilling"), "cl-note cl-note-danger"],
    suspended_abuse: [t("cloud.suspendedAbuse"), "cl-note cl-note-danger"],
    stopped_grace: [t("cloud.grace", { date: dateText(inst.graceUntil, intlLocale) }), "cl-note cl-note-danger"],
  };
  const note = notes[inst.state];
  const powerable = ["running", "stopped", "past_due"].includes(inst.state);
  const sub = s.subscription;
  return (
    <section class="cl-card" data-card="status">
      <div class="cl-row">
        <h2>{t("cloud.yourAgent")}</h2>
        <span class={`cl-badge cl-tone-${stateTone(inst.state)}`}>{t(`cloud.state.${inst.state}`)}</span>
        {inst.running && inst.healthy === false && (
          <span class="cl-badge cl-tone-danger">{t("cloud.unhealthy")}</span>
        )}
      </div>
      {note && <p class={note[1]}>{note[0]}</p>}
      {sub?.cancelAtPeriodEnd && sub.currentPeriodEnd && s.entitlement !== "plan" && !s.planIncluded && (
        <p>{t("cloud.endsOn", { date: dateText(sub.currentPeriodEnd, intlLocale) })}</p>
      )}
      {s.entitlement === "plan" && <p>{t("cloud.runningOnPlan")}</p>}
      {s.entitlement === "subscription" && s.planIncluded && (
        <p class="cl-note cl-note-accent">{t("cloud.subscriptionNotNeeded")}</p>
      )}
      <div class="cl-row">
        {inst.desiredPower === "on" ? (
          <button type="button" class="sk-btn" disabled={!powerable || powering} onClick={() => void power("stop")}>
            {t("cloud.stop")}
          </button>
        ) : (
          <button
            type="button"
            class="btn-primary"
            disabled={!powerable || powering}
            onClick={() => void power("start")}
          >
            {t("cloud.start")}
          </button>
        )}
        <button
          type="button"
          class="sk-btn"
          disabled={!inst.running || powering}
          onClick={() => void power("restart")}
        >
          {t("cloud.restart")}
        </button>
        {s.entitlement !== "plan" && (
          <button type="button" class="sk-btn cl-ghost" onClick={() => void commands.cloudPortal().catch(showError)}>
            {t("cloud.manageSubscription")}
          </button>
        )}
      </div>
      <Usage label={t("cloud.disk")} used={inst.diskBytes ?? 0} limit={s.limits?.diskBytes ?? 0} />
      <Usage label={t("cloud.egress")} used={inst.egressBytesMonth ?? 0} limit={s.limits?.egressBytesMonth ?? 0} />
      <p class="cl-dim">
        {inst.lastHeartbeatAt
          ? t("cloud.lastSeen", { date: dateText(inst.lastHeartbeatAt, intlLocale) })
          : t("cloud.neverSeen")}
        {inst.runtimeVersion ? ` · v${inst.runtimeVersion}` : ""}
      </p>
    </section>
  );
}

function MoveCard({ status, reload }: { status: CloudStatus; reload: () => Promise<void> }) {
  const { t } = useI18n();
  const inst = status.server?.instance as CloudInstance;
  const [selection, setSelection] = useState<Record<string, boolean>>(() =>
    Object.fromEntries(ITEMS.map(([k, , on]) => [k, on])),
  );
  const [bots, setBots] = useState<Record<string, boolean>>(() =>
    Object.fromEntries(offeredBots(status).map((b) => [b.platform, b.chosen])),
  );
  const [phase, setPhase] = useState<"idle" | "moving" | "waiting">("idle");
  const offered = offeredBots(status);
  const move = async () => {
    setPhase("moving");
    try {
      const answer = (await commands.cloudMove({
        selection: { ...selection, bots: true },
        bots: offered.filter((b) => bots[b.platform] ?? b.chosen).map((b) => b.platform),
        timezone: timeZone(),
      })) as { opId?: string } | null;
      if (answer?.opId) {
        setPhase("waiting");
        await waitForCloudOp(answer.opId, fetchStatus);
      }
      toasts.success(t("cloud.moved"));
      await reload();
    } catch (e) {
      showError(e);
    } finally {
      setPhase("idle");
    }
  };
  return (
    <section class="cl-card" data-card="move">
      <h2>{t("cloud.moveTitle")}</h2>
      <p>{t("cloud.moveIntro")}</p>
      <div class="cl-grid">
        {ITEMS.map(([key, label]) => (
          <label class="cl-switch" key={key}>
            <input
              type="checkbox"
              role="switch"
              checked={selection[key]}
              onChange={(e) => setSelection({ ...selection, [key]: e.currentTarget.checked })}
            />
            {t(label)}
          </label>
        ))}
      </div>
      {offered.length > 0 && (
        <div>
          <h3>{t("cloud.moveBots")}</h3>
          {offered.map((b) => (
            <label class="cl-switch" key={b.platform}>
              <input
                type="checkbox"
                role="switch"
                checked={bots[b.platform] ?? b.chosen}
                onChange={(e) => setBots({ ...bots, [b.platform]: e.currentTarget.checked })}
              />
              {LABELS[b.platform]}
            </label>
          ))}
          <p class="cl-dim">{t("cloud.moveBotsNote")}</p>
        </div>
      )}
      <p class="cl-dim">{t("cloud.moveEngineNote")}</p>
      <div class="cl-row">
        <button type="button" class="btn-primary" disabled={!inst.running || phase !== "idle"} onClick={() => void move()}>
          {phase === "moving" ? t("cloud.moving") : phase === "waiting" ? t("cloud.waiting") : t("cloud.moveButton")}
        </button>
        {!inst.running && <span class="cl-dim">{t("cloud.startFirst")}</span>}
      </div>
    </section>
  );
}

function BotsCard({ status, reload }: { status: CloudStatus; reload: () => Promise<void> }) {
  const { t } = useI18n();
  const inst = status.server?.instance as CloudInstance;
  const [moving, setMoving] = useState<string | null>(null);
  const local = ["telegram", "discord"].filter((p) => status.localBots[p]);
  if (local.length === 0) return null;
  const place = async (platform: string, location: "cloud" | "desktop") => {
    setMoving(platform);
    try {
      const answer = (await commands.cloudSetBot(platform, location)) as { opId?: string } | null;
      if (answer?.opId) await waitForCloudOp(answer.opId, fetchStatus);
      if (location === "desktop") await commands.botStart(platform);
      toasts.success(t(location === "desktop" ? "cloud.botHere" : "cloud.botThere", { bot: LABELS[platform] }));
      await reload();
    } catch (e) {
      showError(e);
    } finally {
      setMoving(null);
    }
  };
  return (
    <section class="cl-card" data-card="bots">
      <h2>{t("cloud.botsTitle")}</h2>
      <p>{t("cloud.botsIntro")}</p>
      {local.map((p) => {
        const where = botLocation(status, p);
        return (
          <div class="cl-row cl-bot" key={p} data-bot={p}>
            <span class="cl-bot-name">{LABELS[p]}</span>
            <span class={where === "cloud" ? "cl-badge cl-tone-accent" : "cl-badge cl-tone-neutral"}>
              {where === "cloud" ? t("cloud.whereCloud") : t("cloud.whereDesktop")}
            </span>
            <button
              type="button"
              class="sk-btn"
              disabled={moving !== null || (where !== "cloud" && !inst.running)}
              onClick={() => void place(p, where === "cloud" ? "desktop" : "cloud")}
            >
              {moving === p ? t("cloud.waiting") : where === "cloud" ? t("cloud.bringBot") : t("cloud.sendBot")}
            </button>
          </div>
        );
      })}
    </section>
  );
}

function DataCard({ status, reload }: { status: CloudStatus; reload: () => Promise<void> }) {
  const { t } = useI18n();
  const inst = status.server?.instance as CloudInstance;
  const [busy, setBusy] = useState<"pull" | "download" | null>(null);
  const [leftOut, setLeftOut] = useState<LeftOut[]>([]);
  // A fresh export while the hosted copy runs; otherwise the last one.
  const freshExport = async () => {
    if (!inst.running) return;
    const answer = (await commands.cloudRequestExport()) as { opId?: string } | null;
    if (answer?.opId) await waitForCloudOp(answer.opId, fetchStatus);
  };
  const download = async () => {
    try {
      const saved = await saveFile(
        {
          title: t("cloud.saveTitle"),
          defaultPath: "quorvane-agent-cloud.json",
          filters: [{ name: "JSON", extensions: ["json"] }],
        },
        async (path) => {
          setBusy("download");
          await freshExport();
          await commands.cloudSaveExport(path);
        },
      );
      if (saved) toasts.success(t("cloud.saved"));
    } catch (e) {
      showError(e);
    } finally {
      setBusy(null);
    }
  };
  const pull = async () => {
    setBusy("pull");
    try {
      await freshExport();
      const counts = (await commands.cloudPullBack()) as PullBackAnswer;
      toasts.success(
        t("cloud.pulled", { memories: counts.memoriesAdded, skills: counts.skillsWritten, schedules: counts.schedules }),
      );
      setLeftOut(leftOutOf(counts));
      await app.boot();
      await reload();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(null);
    }
  };
  const idle = busy === null && (inst.running || inst.hasExport === true);
  return (
    <section class="cl-card" data-card="data">
      <h2>{t("cloud.dataTitle")}</h2>
      <p>{t("cloud.dataIntro")}</p>
      <div class="cl-row">
        <button type="button" class="sk-btn" disabled={!idle} onClick={() => void pull()}>
          {busy === "pull" ? t("cloud.waiting") : t("cloud.pullBack")}
        </button>
        <button type="button" class="sk-btn" disabled={!idle} onClick={() => void download()}>
          {busy === "download" ? t("cloud.waiting") : t("cloud.download")}
        </button>
      </div>
      {leftOut.length > 0 && (
        <div class="cl-note" data-left-out>
          <p>{t("cloud.leftOutTitle")}</p>
          <ul>
            {leftOut.map((l, i) => (
              <li key={i}>{t(leftOutKey(l), { name: l.name, reason: l.reason, folder: l.folder ?? "" })}</li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

function ActivityCard() {
  const { t, intlLocale } = useI18n();
  const [lines, setLines] = useState<LogLine[]>([]);
  const last = useRef(0);
  useEffect(() => {
    let live = true;
    const read = async () => {
      try {
        const answer = (await commands.cloudLogs(last.current)) as { lines?: LogLine[] } | null;
        const fresh = (answer?.lines ?? []).filter((l) => typeof l === "object" && l !== null && "seq" in l);
        if (!live || fresh.length === 0) return;
        last.current = fresh.at(-1)?.seq ?? last.current;
        setLines((old) => [...old, ...fresh].slice(-500));
      } catch {
        // The log is best effort.
      }
    };
    void read();
    const timer = setInterval(() => void read(), 5000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return (
    <section class="cl-card" data-card="activity">
      <h2>{t("cloud.logsTitle")}</h2>
      <div class="cl-log" role="log" aria-live="polite" aria-label={t("cloud.logsTitle")}>
        {lines.length === 0 ? (
          <EmptyState scene="analytics" size="sm" title={t("cloud.logsEmpty")} />
        ) : (
          <ol>
            {lines.map((l) => (
              <li key={l.seq} class={`cl-log-${l.level === "error" || l.level === "warn" ? l.level : "info"}`}>
                <time class="cl-log-at">{logTime(l.at, intlLocale)}</time> {l.text}
              </li>
            ))}
          </ol>
        )}
      </div>
    </section>
  );
}

export function CloudScreen() {
  const { t } = useI18n();
  const user = useStore(appStore, (s) => s.user);
  const [status, setStatus] = useState<CloudStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [fastUntil, setFastUntil] = useState(0);

  const reload = async () => {
    try {
      setStatus(await fetchStatus());
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  useEffect(() => {
    if (!user) {
      setStatus(null);
      return;
    }
    void reload();
    const onFocus = () => void reload();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [user?.id]);

  const provisioning = status?.server?.instance?.state === "provisioning";
  const waitingForInstance = fastUntil > Date.now() && !status?.server?.instance;
  useEffect(() => {
    if (!user || !(provisioning || waitingForInstance)) return;
    const timer = setInterval(() => void reload(), 5000);
    return () => clearInterval(timer);
  }, [user?.id, provisioning, waitingForInstance]);

  const inst = status?.server?.instance;
  let body;
  if (!user) {
    body = (
      <section class="cl-card" data-card="signin">
        <p>{t("cloud.signInNeeded")}</p>
        <button type="button" class="btn-primary" onClick={openSignIn}>
          {t("account.signIn")}
        </button>
      </section>
    );
  } else if (error) {
    body = (
      <section class="cl-card" data-card="error">
        <p class="cl-error">{error}</p>
        <button type="button" class="sk-btn" onClick={() => void reload()}>
          {t("cloud.retry")}
        </button>
      </section>
    );
  } else if (!status) {
    body = <p class="cl-dim">{t("cloud.loading")}</p>;
  } else if (!inst) {
    body = <Offer status={status} onPoll={() => setFastUntil(Date.now() + 10 * 60_000)} />;
  } else {
    body = (
      <>
        <StatusCard status={status} reload={reload} />
        {inst.state !== "stopped_grace" && inst.state !== "provisioning" && (
          <MoveCard status={status} reload={reload} />
        )}
        <BotsCard status={status} reload={reload} />
        <DataCard status={status} reload={reload} />
        {inst.state !== "provisioning" && <ActivityCard />}
      </>
    );
  }
  return (
    <section class="vt-screen cl-page" data-screen="cloud">
      <div class="cl-page-inner">
        <header>
          <h1 class="vt-screen-head">{t("cloud.title")}</h1>
          <p class="cl-intro">{t("cloud.intro")}</p>
        </header>
        {body}
      </div>
    </section>
  );
}
