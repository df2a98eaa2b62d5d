import { useState } from "preact/hooks";
import { commands } from "../api/client";
import { useI18n } from "../i18n";

export function ComputerOverlayBar() {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const stop = async () => {
    setBusy(true);
    try {
      await commands.computerStop();
    } catch {
      // a refused stop is not shown; the button becomes usable again
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="vt-overlay" role="status">
      <span class="vt-overlay-dot" />
      <span class="vt-overlay-text">{t("computer.operating")}</span>
      <button type="button" class="vt-overlay-stop" disabled={busy} aria-busy={busy} onClick={() => void stop()}>
        {busy ? (
          <svg class="vt-spin" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" aria-hidden="true">
            <path d="M21 12a9 9 0 1 1-6.2-8.6" stroke-linecap="round" />
          </svg>
        ) : (
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <rect x="1" y="1" width="10" height="10" rx="1.5" fill="currentColor" />
          </svg>
        )}
        {t("computer.stop")}
      </button>
    </div>
  );
}
