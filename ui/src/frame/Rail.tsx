import { useState } from "preact/hooks";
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
      <span>{label}</span>
      {dot && <i class="vt-rail-dot" role="img" aria-label={dot} title={dot} />}
    </button>
  );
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
  return (
    <nav class="vt-rail" aria-label={t("nav.menu")} data-shell-drag-region>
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
