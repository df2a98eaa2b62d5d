import { useLayoutEffect } from "preact/hooks";
import { useI18n } from "../i18n";

export function SignInDialog({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  // Attached in the same commit that puts the dialog on the page: an Escape pressed as soon
  // as the dialog shows must close it (an effect would attach only after the next paint).
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div class="vt-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="vt-dialog" role="dialog" aria-modal="true" aria-labelledby="vt-signin-title">
        <h2 id="vt-signin-title">{t("account.signIn")}</h2>
        <p>{t("account.signInUnavailable")}</p>
        <div>
          <button type="button" class="btn-primary" onClick={onClose}>
            {t("common.close")}
          </button>
        </div>
      </div>
    </div>
  );
}
