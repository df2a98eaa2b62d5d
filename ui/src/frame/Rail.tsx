import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { User } from "../api/types";
import { useI18n } from "../i18n";
import { useStore } from "../lib/store";
import { app, appStore, type ViewId } from "../state/app";
import { useBotStatus } from "../state/bots";
import { Icon } from "./icons";

const ITEMS: { view: ViewId; key: string; icon: string }[] = [
  { view: "chat", key: "nav.chat", icon: "chat" },
  { view: "monitor", key: "nav.office", icon: "monitor" },
  { view: "memory", key: "nav.memory", icon: "memory" },
  { view: "kits", key: "nav.kits", icon: "kits" },
  { view: "skills", key: "nav.skills", icon: "skills" },
  { view: "schedules", key: "nav.schedules", icon: "schedules" },
  { view: "bots", key: "nav.bots", icon: "bots" },
  { view: "cloud", key: "nav.cloud", icon: "cloud" },
];

function RailItem({ view, label, icon, current, dot }: {
  view: ViewId;
  label: string;
  icon: string;
  current: boolean;
  dot?: string;
}) {
  return (
    <button
      type="button"
      class="vt-rail-item"
      data-view={view}
      aria-current={current ? "page" : undefined}
      onClick={() => app.setView(view)}
    >
      <Icon name={icon} />
      <span class="vt-rail-label">{label}</span>
      {dot && <i class="vt-rail-dot" role="img" aria-label={dot} title={dot} />}
    </button>
  );
}

// A label takes the rail's type size while its longest unbreakable run (a word, or a whole
// run of kana) fits its item; a longer one is set smaller until it does, so no label is cut
// at the rail's edge nor broken inside a word.
function minContentWidth(label: HTMLElement): number {
  const { width, maxWidth } = label.style;
  label.style.width = "min-content";
  label.style.maxWidth = "none";
  const w = label.getBoundingClientRect().width;
  label.style.width = width;
  label.style.maxWidth = maxWidth;
  return w;
}

export function fitLabel(label: HTMLElement): void {
  const item = label.parentElement;
  if (!item) return;
  label.style.removeProperty("font-size");
  const pad = getComputedStyle(item);
  const room = item.clientWidth - parseFloat(pad.paddingLeft) - parseFloat(pad.paddingRight);
  let wide = minContentWidth(label);
  if (room <= 0 || wide <= room) return;
  let size = parseFloat(getComputedStyle(label).fontSize);
  // Type scales with its size; the steps down after the first guess catch the rounding.
  size = Math.floor(((size * room) / wide) * 4) / 4;
  for (;;) {
    label.style.fontSize = `${size}px`;
    wide = minContentWidth(label);
    if (wide <= room || size <= 1) return;
    size -= 0.25;
  }
}

function useFittedLabels(rail: { current: HTMLElement | null }, labels: string) {
  useLayoutEffect(() => {
    const fitAll = () => rail.current?.querySelectorAll<HTMLElement>(".vt-rail-label").forEach(fitLabel);
    fitAll();
    // The interface font arrives after the first layout and sets every label anew.
    const fonts = typeof document !== "undefined" ? document.fonts : undefined;
    if (!fonts) return;
    let live = true;
    void fonts.ready.then(() => live && fitAll());
    fonts.addEventListener?.("loadingdone", fitAll);
    return () => {
      live = false;
      fonts.removeEventListener?.("loadingdone", fitAll);
    };
  }, [labels]);
}

export function accountInitial(user: { name?: string | null; email?: string } | null): string {
  const source = (user?.name || user?.email || "").trim();
  return [...source][0]?.toUpperCase() ?? "";
}

// The account's picture, or its initial when there is none or the picture cannot be loaded
// (offline, the image storage unreachable).
function AccountFace({ user }: { user: User }) {
  const src = user.profileImageThumbnail;
  const [failed, setFailed] = useState<string | null>(null);
  if (!src || failed === src) return <>{accountInitial(user)}</>;
  return <img src={src} alt="" onError={() => setFailed(src)} />;
}

export function Rail({ onSignIn }: { onSignIn: () => void }) {
  const { t } = useI18n();
  const view = useStore(appStore, (s) => s.view);
  const user = useStore(appStore, (s) => s.user);
  const bots = useBotStatus();
  const botsRunning = bots.some((b) => b.running);
  const currentOf = (v: ViewId) => view === v || (v === "chat" && view === "agent");
  const rail = useRef<HTMLElement>(null);
  useFittedLabels(rail, [...ITEMS.map((it) => t(it.key)), t("nav.settings")].join("\n"));
  return (
    <nav ref={rail} class="vt-rail" aria-label={t("nav.menu")} data-shell-drag-region>
      <img class="vt-rail-mark" src="/logo/agent-mark-64.png" alt="Vantrel" draggable={false} />
      {ITEMS.map((it) => (
        <RailItem
          key={it.view}
          view={it.view}
          label={t(it.key)}
          icon={it.icon}
          current={currentOf(it.view)}
          dot={it.view === "bots" && botsRunning ? t("nav.running") : undefined}
        />
      ))}
      <div class="vt-rail-spacer" />
      <RailItem view="settings" label={t("nav.settings")} icon="settings" current={currentOf("settings")} />
      {user ? (
        <button
          type="button"
          class="vt-account"
          aria-label={t("nav.account")}
          title={user.name || user.email}
          onClick={() => app.setView("settings")}
        >
          <AccountFace user={user} />
        </button>
      ) : (
        <button
          type="button"
          class="vt-account vt-sign-in"
          aria-label={t("account.signIn")}
          title={t("account.signIn")}
          onClick={onSignIn}
        >
          <Icon name="user" />
        </button>
      )}
    </nav>
  );
}
