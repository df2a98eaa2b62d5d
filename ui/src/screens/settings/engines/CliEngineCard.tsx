import { CliSetupFlow, type CliId } from "../../../engines/CliSetupFlow";
import type { CliState, EnginesStatus } from "../../../engines/readiness";
import { useI18n } from "../../../i18n";
import { useStore } from "../../../lib/store";
import { app, appStore } from "../../../state/app";
import { Badge, BlurField, LineIcon } from "../controls";
import { openLink } from "../openLink";
import { CliAccountList } from "./CliAccountList";
import "./engines.css";

export interface CliCardInfo {
  cli: CliId;
  title: string;
  body: string;
  guide: string;
  pathKey: "claudePath" | "codexPath" | "opencodePath";
}

// The vendors' install guides, opened in the system browser.
export const CLI_CARDS: readonly Omit<CliCardInfo, "title" | "body">[] = [
  { cli: "claude", guide: "https://docs.claude.com/en/docs/claude-code/setup", pathKey: "claudePath" },
  { cli: "codex", guide: "https://github.com/openai/codex", pathKey: "codexPath" },
  { cli: "opencode", guide: "https://opencode.ai/docs/", pathKey: "opencodePath" },
];

// One coding CLI: found or not, its version and sign-in, the install-and-sign-in flow, a
// custom program path and, for Claude Code and Codex, its accounts.
export function CliEngineCard({ cli, title, body, guide, pathKey }: CliCardInfo) {
  const { t } = useI18n();
  const entry = useStore(appStore, (s) => (s.engines as EnginesStatus | null)?.[cli]) as CliState | undefined;
  const storedPath = useStore(appStore, (s) => s.config?.[pathKey]);
  const stored = typeof storedPath === "string" ? storedPath : "";
  const installed = entry?.installed === true;
  const good = installed && entry?.loggedIn !== false;

  return (
    <div class="vs-card cli-card" data-cli-card={cli}>
      <div class="cli-card-head">
        <span class={`cli-card-mark${good ? " cli-card-mark-ok" : ""}`} aria-hidden="true">
          {good ? <LineIcon name="check" /> : null}
        </span>
        <span class="vs-label">{title}</span>
        {entry &&
          (installed ? (
            <Badge tone="ok">{t("settings.installed", { version: entry.version ?? "" }).trim()}</Badge>
          ) : (
            <Badge>{t("settings.notFound")}</Badge>
          ))}
        {installed && entry?.loggedIn === false && <Badge tone="danger">{t("engine.notSignedIn")}</Badge>}
        {installed && entry?.loggedIn === true && <Badge tone="ok">{t("settings.signedIn")}</Badge>}
      </div>
      <p class="vs-body">{body}</p>
      {entry && (!installed || entry.loggedIn === false) && <CliSetupFlow cli={cli} />}
      <div class="vs-row">
        <button type="button" class="vs-btn-ghost" onClick={() => openLink(guide)}>
          <LineIcon name="external" />
          {t("settings.installGuide")}
        </button>
        <BlurField
          stored={stored}
          label={t("settings.customPath")}
          placeholder={t("settings.customPath")}
          onCommit={(text) => {
            if (text === stored) return null;
            const trimmed = text.trim();
            return app.saveConfig({ [pathKey]: trimmed ? trimmed : null }).then(async (saved) => {
              await app.refreshEngines();
              return saved !== null;
            });
          }}
        />
      </div>
      {cli !== "opencode" && installed && <CliAccountList cli={cli} />}
    </div>
  );
}

// The three cards, Claude Code first.
export function CliEngineCards() {
  const { t } = useI18n();
  return (
    <>
      {CLI_CARDS.map((c) => (
        <CliEngineCard key={c.cli} {...c} title={t(`settings.${c.cli}Title`)} body={t(`settings.${c.cli}Body`)} />
      ))}
    </>
  );
}
