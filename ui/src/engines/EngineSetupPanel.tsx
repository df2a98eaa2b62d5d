import { openSignIn } from "../api/events";
import { useI18n } from "../i18n";
import { toasts } from "../lib/toast";
import { LineIcon, SaveForm } from "../screens/settings/controls";
import { storeKey } from "../screens/settings/KeyCard";
import { LocalProviderPanel } from "../screens/settings/LocalProviderPanel";
import { ProviderKeyPanel } from "../screens/settings/ProviderKeyPanel";
import { app } from "../state/app";
import { CLI_OF_ENGINE, engineStatus } from "./readiness";
import { CliSetupFlow } from "./CliSetupFlow";
import { ServicesBanner } from "./ServicesBanner";
import { findProvider } from "./providers";
import { useReadiness } from "./useReadiness";
import "../screens/settings/settings.css";
import "../screens/settings/engines/engines.css";

function Connected() {
  const { t } = useI18n();
  return (
    <p class="vs-ok-text">
      <LineIcon name="check" />
      {t("setup.connected")}
    </p>
  );
}

// What is shown under an engine when the user opens it: the way to make it ready here.
export function EngineSetupPanel({ engine }: { engine: string }) {
  const { t } = useI18n();
  const input = useReadiness();
  const status = engineStatus(engine, input);
  const cli = CLI_OF_ENGINE[engine];
  if (cli) return <CliSetupFlow cli={cli} />;

  if (engine === "quorvane") {
    if (input.user)
      return (
        <>
          <Connected />
          <ServicesBanner />
        </>
      );
    return (
      <div class="cli-flow">
        <p class="vs-body">{t("setup.quorvane.body")}</p>
        <button type="button" class="btn-primary vs-btn" onClick={openSignIn}>
          {t("account.signIn")}
        </button>
      </div>
    );
  }

  if (engine === "anthropic") {
    if (status === "ready") return <Connected />;
    return (
      <div class="cli-flow">
        <p class="vs-body">{t("setup.anthropic.body")}</p>
        <SaveForm
          label={t("settings.apiKey")}
          placeholder="sk-ant-…"
          secret
          onSave={async (typed) => {
            if (!(await storeKey("anthropic-api-key", typed))) return false;
            toasts.success(t("settings.saved"));
            await app.refreshSecrets();
            await app.refreshEngines();
            return true;
          }}
        />
      </div>
    );
  }

  const provider = findProvider(engine);
  if (provider) {
    return (
      <div class="cli-flow">
        <p class="vs-body">{t(`provider.about.${provider.id}`)}</p>
        {provider.local ? <LocalProviderPanel provider={provider} /> : <ProviderKeyPanel provider={provider} />}
      </div>
    );
  }

  if (engine === "openai") {
    if (status === "ready") return <Connected />;
    return (
      <button type="button" class="vs-link-btn" onClick={() => app.setView("settings")}>
        {t("setup.openai")}
      </button>
    );
  }
  return null;
}
