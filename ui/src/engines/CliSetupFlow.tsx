import { useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../api/client";
import { errorText, toAppError } from "../api/errors";
import { onCliSetup } from "../api/events";
import { useI18n } from "../i18n";
import { LineIcon, Spinner } from "../screens/settings/controls";
import { openLink } from "../screens/settings/openLink";
import { app, appStore } from "../state/app";
import { type EnginesStatus, engineStatus } from "./readiness";
import { useReadiness } from "./useReadiness";

export type CliId = "claude" | "codex" | "opencode";

export const ENGINE_OF_CLI: Record<CliId, string> = {
  claude: "claude-code",
  codex: "codex",
  opencode: "opencode",
};

// The sign-in pages the CLIs print; the window opens these only. Any other address the
// CLI prints is shown as text.
const SIGN_IN_PAGES = [/^https:\/\/claude\.ai\/oauth\/authorize/, /^https:\/\/auth\.openai\.com\/oauth\/authorize/];

export function isSignInPage(url: string): boolean {
  return SIGN_IN_PAGES.some((p) => p.test(url));
}

function SignInIcon() {
  return (
    <svg
      class="vs-icon"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.7"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      <path d="M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4M10 16l4-4-4-4M14 12H4" />
    </svg>
  );
}

type Phase = "idle" | "install" | "login" | "failed";

// What the flow shows for an account: "ready", "signIn" (another account), or the
// readiness word of the CLI's engine for the default account.
export function displayedState(
  cli: CliId,
  account: string,
  input: ReturnType<typeof useReadiness>,
): string {
  const engines = input.engines as EnginesStatus | null;
  if (account !== "default") {
    const state = engines?.accounts?.find((a) => a.cli === cli && a.id === account);
    return state?.loggedIn === true ? "ready" : "signIn";
  }
  const status = engineStatus(ENGINE_OF_CLI[cli], input);
  if (status === "ready" && engines?.[cli]?.loggedIn === false) return "notSignedIn";
  return status;
}

// Installs a CLI and runs its sign-in from the window, showing the CLI's latest output
// line and its sign-in link as they come.
export function CliSetupFlow({ cli, account = "default" }: { cli: CliId; account?: string }) {
  const { t } = useI18n();
  const input = useReadiness();
  const shown = displayedState(cli, account, input);
  const isDefault = account === "default";
  const [phase, setPhase] = useState<Phase>("idle");
  const [line, setLine] = useState("");
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [code, setCode] = useState("");
  const [sent, setSent] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    let unlisten: (() => void) | null = null;
    void onCliSetup((e) => {
      if (!alive.current || e.cli !== cli || (e.account ?? "default") !== account) return;
      if (e.kind === "line") setLine(e.text);
      else if (e.kind === "url") setUrl(e.text);
    })
      .then((off) => {
        if (alive.current) unlisten = off;
        else off();
      })
      .catch(() => {});
    return () => {
      alive.current = false;
      unlisten?.();
    };
  }, [cli, account]);

  const runStep = async (step: "install" | "login") => {
    setPhase(step);
    setLine("");
    setUrl(null);
    setCode("");
    setSent(false);
    await commands.cliSetup(cli, step, account);
    await app.refreshEngines();
  };

  const press = async () => {
    setError("");
    try {
      if (!isDefault) {
        await runStep("login");
        if (alive.current) setPhase("idle");
        return;
      }
      if (shown === "notInstalled") await runStep("install");
      if (!alive.current) return;
      const entry = (appStore.get().engines as EnginesStatus | null)?.[cli];
      if (!entry?.installed) throw new Error(t("setup.installNotFound"));
      if (cli !== "opencode" && entry.loggedIn !== true) await runStep("login");
      if (alive.current) setPhase("idle");
    } catch (e) {
      if (!alive.current) return;
      if (toAppError(e).code === "SETUP_CANCELLED") {
        setPhase("idle");
        return;
      }
      setError(errorText(e));
      setPhase("failed");
      void app.refreshEngines();
    }
  };

  const submit = async () => {
    try {
      await commands.cliSetupInput(cli, code);
      if (alive.current) setSent(true);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  if (shown === "ready") {
    return (
      <p class="vs-ok-text cli-flow" data-cli-flow={cli}>
        <LineIcon name="check" />
        {t("setup.connected")}
      </p>
    );
  }

  const running = phase === "install" || phase === "login";
  if (running) {
    return (
      <div class="cli-flow cli-flow-box" data-cli-flow={cli} data-phase={phase}>
        <p class="cli-flow-status">
          <Spinner />
          {phase === "install" ? t(`setup.${cli}.installing`) : t("setup.waitingBrowser")}
        </p>
        {line && (
          <p class="cli-flow-line vs-mono" title={line}>
            {line}
          </p>
        )}
        {phase === "login" && (
          <>
            <p class="vs-hint">{t(`setup.${cli}.approveHint`)}</p>
            {url &&
              (isSignInPage(url) ? (
                <button type="button" class="vs-link-btn cli-flow-link" onClick={() => openLink(url)}>
                  {t("setup.openSignIn")}
                </button>
              ) : (
                <p class="cli-flow-url vs-mono">{url}</p>
              ))}
            {cli === "claude" && (
              <form
                class="vs-row"
                onSubmit={(e) => {
                  e.preventDefault();
                  void submit();
                }}
              >
                <span class="vs-hint">{t("setup.codeHint")}</span>
                <input
                  class="vs-input vs-mono"
                  value={code}
                  placeholder={t("setup.codePlaceholder")}
                  autocomplete="off"
                  spellcheck={false}
                  onInput={(e) => setCode(e.currentTarget.value)}
                />
                <button type="submit" class="vs-btn-ghost" disabled={!code.trim() || sent}>
                  {t("setup.submitCode")}
                </button>
              </form>
            )}
            {error && <p class="vs-danger-text">{error}</p>}
          </>
        )}
        <div>
          <button type="button" class="vs-btn-ghost" onClick={() => void commands.cliSetupCancel(cli).catch(() => {})}>
            {t("setup.cancel")}
          </button>
        </div>
      </div>
    );
  }

  const label = !isDefault
    ? t("settings.accounts.signIn")
    : shown === "notInstalled"
      ? t(`setup.${cli}.installAndConnect`)
      : t(`setup.${cli}.connect`);
  return (
    <div class="cli-flow" data-cli-flow={cli} data-phase={phase}>
      <button type="button" class="btn-primary vs-btn" onClick={() => void press()}>
        <SignInIcon />
        {label}
      </button>
      {phase === "failed" && error && <p class="vs-danger-box cli-flow-error">{error}</p>}
      {shown === "notInstalled" && <p class="vs-hint">{t(`setup.${cli}.installNote`)}</p>}
    </div>
  );
}
