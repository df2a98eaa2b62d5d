import { errorText, toAppError } from "../../api/errors";
import { t } from "../../i18n";
import { toasts } from "../../lib/toast";

// A failed key save names the store's own reason (no Secret Service, a locked keyring) when
// the back end gives one, so the user knows what to fix.
export function keyErrorText(e: unknown): string {
  const err = toAppError(e);
  const details = err.details as { reason?: unknown } | null;
  const reason = typeof details?.reason === "string" ? details.reason.trim() : "";
  const text = errorText(e);
  return reason ? t("settings.errorReason", { error: text, reason }) : text;
}

export function showKeyError(e: unknown): void {
  toasts.error(keyErrorText(e));
}
