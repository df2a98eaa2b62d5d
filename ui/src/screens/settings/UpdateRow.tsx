// The About section's version line with the updater: its status, and the button that checks
// for, or installs, a newer release.
import { useEffect } from "preact/hooks";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { update, updateStore } from "../../state/update";
import { LineIcon } from "./controls";
import "./update-row.css";

export function UpdateRow({ version }: { version?: string }) {
  const { t } = useI18n();
  const { info, phase, percent, off, blocked, downloadError } = useStore(updateStore, (s) => s);

  useEffect(() => {
    if (!updateStore.get().info) void update.check(true);
  }, []);

  const available = !!info?.available;
  // The newer release could not be downloaded: the reason, and Check to try again.
  const failed = available && phase === "idle" && !!downloadError;
  let status: string | null = null;
  if (off) status = t("update.off");
  else if (phase === "downloading") status = t("update.downloading", { percent });
  else if (phase === "installing") status = t("update.installing");
  else if (available) status = t("update.available", { version: info?.latest ?? "" });
  else if (info) status = t("update.upToDate");

  if (off) {
    // Nothing to check or install here: the line says where new versions come from.
    return (
      <div class="vs-update-row">
        <div class="vs-update-text">
          {version && <p class="vs-version">{t("settings.version", { version })}</p>}
          <p class="vs-update-status" role="status">
            {status}
          </p>
        </div>
      </div>
    );
  }

  return (
    <div class="vs-update-row">
      <div class="vs-update-text">
        {version && <p class="vs-version">{t("settings.version", { version })}</p>}
        {status && (
          <p class="vs-update-status" role="status">
            {status}
          </p>
        )}
        {available && phase === "ready" && <p class="vs-update-hint">{t("update.hint")}</p>}
        {failed && (
          <p class="vs-update-hint vs-update-failed" role="alert">
            {t("update.downloadFailed", { reason: downloadError })}
          </p>
        )}
        {available && blocked && (
          <p class="vs-update-hint" title={blocked}>
            {t("update.packaged")}
          </p>
        )}
      </div>
      {available && !blocked && !failed ? (
        <button
          type="button"
          class="btn-primary vs-btn"
          disabled={info?.automatic ? phase !== "ready" : phase !== "idle"}
          onClick={() => void update.install()}
        >
          <LineIcon name="download" />
          {info?.automatic ? t("update.install") : t("update.download")}
        </button>
      ) : (
        <button
          type="button"
          class="vs-btn-ghost"
          disabled={phase !== "idle"}
          onClick={() => void update.check()}
        >
          <LineIcon name="refresh" class={phase === "checking" ? "vs-update-turning" : undefined} />
          {phase === "checking" ? t("update.checking") : t("update.check")}
        </button>
      )}
    </div>
  );
}
