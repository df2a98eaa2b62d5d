import { useI18n } from "../i18n";
import { EmptyState } from "../illustrations/EmptyState";
import type { Scene } from "../illustrations/Illustration";
import type { ViewId } from "../state/app";

// What each view shows until its screen is part of the build.
const VIEWS: Record<ViewId, { title: string; scene: Scene }> = {
  chat: { title: "chat.emptyTitle", scene: "inbox" },
  agent: { title: "nav.agent", scene: "people" },
  monitor: { title: "nav.office", scene: "projects" },
  memory: { title: "nav.memory", scene: "favorites" },
  kits: { title: "nav.kits", scene: "tasks" },
  skills: { title: "nav.skills", scene: "document" },
  schedules: { title: "nav.schedules", scene: "calendar" },
  bots: { title: "nav.bots", scene: "people" },
  cloud: { title: "nav.cloud", scene: "deploy" },
  settings: { title: "nav.settings", scene: "files" },
};

export function ScreenPlaceholder({ view }: { view: ViewId }) {
  const { t } = useI18n();
  const v = VIEWS[view];
  return (
    <section class="vt-screen" data-screen={view}>
      <EmptyState
        scene={v.scene}
        align="center"
        title={t(v.title)}
        subtitle={t("common.notAvailable")}
        description={t("common.notAvailableHint")}
      />
    </section>
  );
}
