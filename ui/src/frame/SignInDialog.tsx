import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText, showError } from "../api/errors";
import { commands } from "../api/client";
import type { CallbackPage } from "../api/types";
import { useI18n } from "../i18n";
import { openLink } from "../screens/settings/openLink";
import { app } from "../state/app";
import { afterPress } from "../lib/once";

// The account site's pages opened in the system browser.
export const ACCOUNT_SITE = "https://quorvane.kr";
// The account site's pages the page sends the user to.
export const ACCOUNT_PAGES = {
  signUp: `${ACCOUNT_SITE}/signup`,
  forgotPassword: `${ACCOUNT_SITE}/forgot-password`,
  profile: `${ACCOUNT_SITE}/profile`,
  plan: `${ACCOUNT_SITE}/plan`,
};

type Method = "google" | "apple" | "password" | null;

// The texts of the page the browser shows when a sign-in comes back.
export function callbackPage(t: (key: string) => string): CallbackPage {
  return {
    successTitle: t("account.browserDoneTitle"),
    successBody: t("account.browserDoneBody"),
    errorTitle: t("account.browserErrorTitle"),
    errorBody: t("account.browserErrorBody"),
  };
}

// A failure as the dialog shows it: addresses left out (a browser sign-in's authorization
// address is long and of no use to the reader).
export function signInErrorText(e: unknown): string {
  return errorText(e)
    .replace(/\s*\b[a-z][a-z0-9+.-]*:\/\/\S*?(?=[,;:.)]*(?:\s|$))/gi, "")
    .replace(/\s+:/g, ":")
    .trim();
}

export function SignInDialog({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [method, setMethod] = useState<Method>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const running = useRef<Method>(null);
  running.current = method;

  // Closing while the browser sign-in waits cancels it in the back end first.
  const close = () => {
    if (running.current === "google" || running.current === "apple") void commands.providerCancel().catch(() => {});
    onClose();
  };
  const closeRef = useRef(close);
  closeRef.current = close;
  // Attached in the same commit that puts the dialog on the page: an Escape pressed as soon
  // as the dialog shows must close it (an effect would attach only after the next paint).
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && closeRef.current();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const run = async (m: Exclude<Method, null>, signIn: () => Promise<unknown>) => {
    setMethod(m);
    setFailure(null);
    try {
      const user = await signIn();
      setPassword("");
      await app.setUser((user as Parameters<typeof app.setUser>[0]) ?? null);
      onClose();
    } catch (e) {
      setFailure(signInErrorText(e));
    } finally {
      setMethod(null);
    }
  };
  const provider = (p: "google" | "apple") => run(p, () => commands.providerLogin(p, callbackPage(t)));
  const submit = (e: Event) => {
    e.preventDefault();
    if (method || !email || !password) return;
    void run("password", () => commands.login(email, password));
  };
  const browserWaiting = method === "google" || method === "apple";

  return (
    <div class="vt-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div class="vt-dialog vt-signin" role="dialog" aria-modal="true" aria-labelledby="vt-signin-title">
        <div class="vt-signin-head">
          <h2 id="vt-signin-title">{t("account.signIn")}</h2>
          <button type="button" class="vs-btn-ghost" aria-label={t("common.close")} onClick={close}>
            {t("common.close")}
          </button>
        </div>
        <p>{t("account.why")}</p>
        {failure && (
          <p class="vt-signin-error" role="alert">
            {failure}
          </p>
        )}
        {browserWaiting ? (
          <div class="vt-signin-wait">
            <p role="status">{t("account.waitingBrowser")}</p>
            <button type="button" class="vs-btn-ghost" onClick={afterPress(() => void commands.providerCancel().catch(showError))}>
              {t("account.cancel")}
            </button>
          </div>
        ) : (
          <>
            <button type="button" class="btn-primary vt-signin-wide" disabled={!!method} onClick={() => void provider("google")}>
              {t("account.google")}
            </button>
            <button type="button" class="btn-primary vt-signin-wide" disabled={!!method} onClick={() => void provider("apple")}>
              {t("account.apple")}
            </button>
            <div class="vt-signin-or">{t("account.or")}</div>
            <form class="vt-signin-form" onSubmit={submit}>
              <label>
                {t("account.email")}
                <input
                  type="email"
                  name="email"
                  autocomplete="email"
                  required
                  value={email}
                  onInput={(e) => setEmail((e.target as HTMLInputElement).value)}
                />
              </label>
              <label>
                {t("account.password")}
                <input
                  type="password"
                  name="password"
                  autocomplete="current-password"
                  required
                  value={password}
                  onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
                />
              </label>
              <button type="submit" class="btn-primary vt-signin-wide" disabled={!!method || !email || !password}>
                {t("account.signIn")}
              </button>
            </form>
            <div class="vt-signin-links">
              <button type="button" class="vs-link-btn" onClick={() => openLink(ACCOUNT_PAGES.signUp)}>
                {t("account.createAccount")}
              </button>
              <button type="button" class="vs-link-btn" onClick={() => openLink(ACCOUNT_PAGES.forgotPassword)}>
                {t("account.forgot")}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
