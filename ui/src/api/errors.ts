import { t } from "../i18n";
import { toasts } from "../lib/toast";

export interface AppError {
  message: string;
  code: string | null;
  status: number | null;
  details: unknown;
}

function asText(v: unknown): string {
  if (typeof v === "string") return v;
  if (v instanceof Error) return v.message;
  if (v === undefined) return "undefined";
  try {
    const s = JSON.stringify(v);
    return s === undefined ? String(v) : s;
  } catch {
    return String(v);
  }
}

// The error value as the channel delivers it: the back end's error record, or any other
// value (a plain text when the shell refused the call itself).
export function toAppError(e: unknown): AppError {
  if (e !== null && typeof e === "object" && "message" in e) {
    const r = e as Record<string, unknown>;
    return {
      message: asText(r.message),
      code: typeof r.code === "string" ? r.code : r.code == null ? null : asText(r.code),
      status: typeof r.status === "number" ? r.status : null,
      details: r.details ?? null,
    };
  }
  return { message: asText(e), code: null, status: null, details: null };
}

export function errorText(e: unknown): string {
  const err = toAppError(e);
  if (err.code) {
    // A validation failure names the offending value in its own message; no field is ever
    // highlighted, so the generic text alone would leave the user guessing.
    if (err.code === "VALIDATION_ERROR" && err.message.trim()) return err.message;
    const key = `errors.${err.code}`;
    const text = t(key);
    if (text !== key) return text;
  }
  return err.message;
}

// Codes whose own text replaces a back-end message that says what went wrong (the
// platform's or the provider's answer, the failed connection): that message is the reason.
const REASON_CODES = new Set(["INVALID_BOT_TOKEN", "NETWORK_ERROR", "TIMEOUT", "INVALID_API_KEY"]);

// The second line of an error's toast, or null: the reason the code's text leaves out, and
// for a credential store that refused a write, what it needs.
export function errorReason(e: unknown): string | null {
  const err = toAppError(e);
  if (err.code === "KEYCHAIN_UNAVAILABLE") {
    const details = err.details as { reason?: unknown; reasonCode?: unknown; serviceError?: unknown } | null;
    // A cause the page knows is said in the user's language, with what mends it.
    if (details?.reasonCode === "NO_DEFAULT_COLLECTION") {
      const error = typeof details.serviceError === "string" ? details.serviceError.trim() : "";
      return [t("settings.keychainNoCollection", { error }), t("settings.keychainNoCollectionHint")].join(" ");
    }
    let reason = typeof details?.reason === "string" ? details.reason.trim() : "";
    if (reason && !/[.!?。]$/.test(reason)) reason += ".";
    return [reason, t("settings.keychainHint")].filter(Boolean).join(" ");
  }
  if (!err.code || !REASON_CODES.has(err.code)) return null;
  const message = err.message.trim();
  return message && message !== errorText(e) ? message : null;
}

export function showError(e: unknown): void {
  toasts.error(errorText(e), errorReason(e) ?? undefined);
}
