import { useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { onRemoteControl } from "../../api/events";
import { ACCOUNT_SITE } from "../../frame/SignInDialog";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { appStore } from "../../state/app";
import { Badge, Field, Section, Switch } from "./controls";
import { openLink } from "./openLink";

export const ALIAS_MAX = 60;
export const MEMO_MAX = 2000;
export const AGENT_PAGE = `${ACCOUNT_SITE}/agent`;

export interface RemoteStatus {
  available: boolean;
  enabled: boolean;
  connected: boolean;
  error: string | null;
  active: number;
  notice: string | null;
  profile: { name: string; note: string } | null;
  profilePending: boolean;
}

// A status answer or event payload, or null when it does not read as one.
export function remoteStatusOf(v: unknown): RemoteStatus | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const p = o.profile as Record<string, unknown> | null | undefined;
  return {
    available: o.available === true,
    enabled: o.enabled === true,
    connected: o.connected === true,
    error: typeof o.error === "string" && o.error !== "" ? o.error : null,
    active: typeof o.active === "number" ? o.active : 0,
    notice: typeof o.notice === "string" ? o.notice : null,
    profile:
      p && typeof p === "object" && typeof p.name === "string" && typeof p.note === "string"
        ? { name: p.name, note: p.note }
        : null,
    profilePending: o.profilePending === true,
  };
}

// A command's answer and the status events travel apart, so an answer can be older than an
// event that came while it was on its way; then the status is asked again. Events come only
// when the status changes, so this ends; after a few rounds the events alone are kept (null).
// `events` counts the events seen so far; `before` is its count when the answer was asked.
export async function freshStatus(
  answer: unknown,
  before: number,
  again: () => Promise<unknown>,
  events: () => number,
): Promise<RemoteStatus | null> {
  for (let round = 0; ; round++) {
    if (events() === before) return remoteStatusOf(answer);
    if (round === 3) return null;
    before = events();
    answer = await again();
  }
}

// What the card says about the link beyond its state: the badge text while the switch is on
// and the link is down, and the box shown while it is off. An update the service refused, a
// sign-in it no longer renews and the account's device limit each get their own words;
// every other link error is "can't reach, retrying".
export function remoteReasons(s: RemoteStatus): { badge: string; box: string | null } {
  const expired = s.enabled && s.error === "INVALID_REFRESH_TOKEN";
  const badge =
    s.error === "UPDATE_REJECTED" ? "remote.rejected" : expired ? "remote.expired" : "remote.offline";
  const box =
    s.notice === "revoked"
      ? "remote.revoked"
      : s.notice === "deviceLimit"
        ? "remote.deviceLimit"
        : expired
          ? "remote.signInExpired"
          : null;
  return { badge, box };
}

// The profile limits count characters (code points); the alias is trimmed first.
export function profileFits(alias: string, memo: string): boolean {
  const n = [...alias.trim()].length;
  return n >= 1 && n <= ALIAS_MAX && [...memo].length <= MEMO_MAX;
}

// Settings → Remote control: allow prompts from the account site's agent page to run here,
// the live link state, and the alias and memo the site shows for this computer.
export function RemoteControlCard() {
  const { t } = useI18n();
  const user = useStore(appStore, (s) => s.user);
  const [status, setStatus] = useState<RemoteStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [alias, setAlias] = useState("");
  const [memo, setMemo] = useState("");
  const [dirty, setDirty] = useState(false);
  const dirtyRef = useRef(false);
  dirtyRef.current = dirty;
  const eventsSeen = useRef(0);
  const seen = () => eventsSeen.current;
  const settle = (answer: unknown, before: number) =>
    freshStatus(answer, before, () => commands.remoteControlStatus().catch(() => null), seen);
  const asked = async (ask: () => Promise<unknown>) => {
    const before = seen();
    return settle(await ask(), before);
  };

  const apply = (s: RemoteStatus | null) => {
    if (!s) return;
    setStatus(s);
    if (!dirtyRef.current) {
      setAlias(s.profile?.name ?? "");
      setMemo(s.profile?.note ?? "");
    }
  };

  useEffect(() => {
    let live = true;
    let lastNotice: string | null = null;
    const off = onRemoteControl((payload) => {
      if (!live) return;
      const s = remoteStatusOf(payload);
      if (!s) return;
      eventsSeen.current++;
      if (s.notice === "revoked" && lastNotice !== "revoked") toasts.message(t("remote.revoked"));
      lastNotice = s.notice;
      apply(s);
    });
    void asked(() => commands.remoteControlStatus())
      .then((s) => live && apply(s))
      .catch(() => {});
    return () => {
      live = false;
      void off.then((un) => un());
    };
  }, [user?.id]);

  if (!status || !status.available) return null;
  const on = status.enabled && !!user;
  const reasons = remoteReasons(status);

  const toggle = async (enabled: boolean) => {
    setBusy(true);
    let kept = false;
    try {
      const before = seen();
      const answer = await commands.remoteControlSet(enabled);
      setDirty(false);
      dirtyRef.current = false;
      kept = true;
      apply(await settle(answer, before));
    } catch (e) {
      showError(e);
      try {
        apply(await asked(() => commands.remoteControlStatus()));
      } catch {
        // The section keeps the status it had.
      }
    }
    setBusy(false);
    return kept;
  };

  const save = async () => {
    try {
      const before = seen();
      const answer = await commands.remoteControlProfileSet(alias.trim(), memo);
      setDirty(false);
      dirtyRef.current = false;
      apply(await settle(answer, before));
      toasts.success(t("settings.saved"));
    } catch (e) {
      showError(e);
    }
  };

  return (
    <Section id="remote-control" title={t("remote.title")} intro={t("remote.intro")}>
      <div class="vs-switch-row vs-remote-row">
        <div>
          <div class="vs-label">
            <Switch label={t("remote.allow")} checked={on} disabled={busy || !user} onChange={toggle} />{" "}
            {t("remote.allow")}{" "}
            {on &&
              (status.connected ? (
                <Badge tone="ok">{t("remote.connected")}</Badge>
              ) : status.error ? (
                <Badge tone="danger">{t(reasons.badge)}</Badge>
              ) : (
                <Badge tone="muted">{t("remote.connecting")}</Badge>
              ))}{" "}
            {on && status.active > 0 && <Badge>{t("remote.running", { count: status.active })}</Badge>}
          </div>
          <div class="vs-hint">{user ? t("remote.allowHint") : t("remote.signInFirst")}</div>
        </div>
        <button type="button" class="vs-btn-ghost" data-remote-web onClick={() => openLink(AGENT_PAGE)}>
          {AGENT_PAGE.replace(/^https?:\/\//, "")} ↗
        </button>
      </div>
      {!on && reasons.box && (
        <p class="vs-intro vs-muted-box" data-remote-reason>
          {t(reasons.box)}
        </p>
      )}
      {on && (
        <div
          class="vs-remote-profile"
          style={{ display: "flex", flexDirection: "column", gap: "12px", marginTop: "8px" }}
        >
          <Field label={t("remote.alias")} hint={t("remote.aliasHint")}>
            <input
              type="text"
              class="vs-input"
              maxLength={ALIAS_MAX}
              value={alias}
              onInput={(e) => {
                setAlias(e.currentTarget.value);
                setDirty(true);
              }}
            />
          </Field>
          <Field label={t("remote.memo")} hint={t("remote.memoHint")}>
            <textarea
              class="vs-input"
              rows={4}
              style={{ resize: "vertical", height: "auto", padding: "8px 10px" }}
              maxLength={MEMO_MAX}
              value={memo}
              onInput={(e) => {
                setMemo(e.currentTarget.value);
                setDirty(true);
              }}
            />
          </Field>
          <div class="vs-section-action">
            {status.profilePending && <span class="vs-hint">{t("remote.pending")}</span>}{" "}
            <button
              type="button"
              class="btn-primary"
              disabled={!dirty || !profileFits(alias, memo)}
              onClick={() => void save()}
            >
              {t("settings.save")}
            </button>
          </div>
        </div>
      )}
    </Section>
  );
}
