import { useEffect, useState } from "preact/hooks";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { app, appStore } from "../../state/app";
import { Section, Spinner } from "./controls";
import { CliEngineCards } from "./engines/CliEngineCard";
import { KeyCard } from "./KeyCard";

// The engines the user brings: the coding CLIs' cards first, then the model keys and an
// OpenAI-compatible server.
export function EnginesSection() {
  const { t } = useI18n();
  const [checking, setChecking] = useState(false);
  const recheck = async () => {
    setChecking(true);
    await app.refreshEngines();
    setChecking(false);
  };
  return (
    <Section
      id="engines"
      title={t("settings.engines")}
      intro={t("settings.enginesIntro")}
      action={
        <button type="button" class="vs-btn-ghost" disabled={checking} onClick={() => void recheck()}>
          {checking && <Spinner />}
          {t("settings.recheck")}
        </button>
      }
    >
      <CliEngineCards />
      <KeyCard name="anthropic-api-key" title={t("settings.anthropicTitle")} body={t("settings.anthropicBody")} />
      <OpenAiBlock />
      <KeyCard
        name="openai-api-key"
        title={`${t("settings.openaiTitle")} · ${t("settings.apiKey")}`}
        body={t("common.optional")}
      />
    </Section>
  );
}

function OpenAiBlock() {
  const { t } = useI18n();
  const stored = useStore(appStore, (s) => s.config?.openai) as { baseUrl?: unknown; model?: unknown } | undefined;
  const storedUrl = typeof stored?.baseUrl === "string" ? stored.baseUrl : "";
  const storedModel = typeof stored?.model === "string" ? stored.model : "";
  const [baseUrl, setBaseUrl] = useState(storedUrl);
  const [model, setModel] = useState(storedModel);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setBaseUrl(storedUrl);
    setModel(storedModel);
  }, [stored]);
  const same = baseUrl === storedUrl && model === storedModel;

  const save = async () => {
    setBusy(true);
    const saved = await app.saveConfig({ openai: { baseUrl, model } });
    setBusy(false);
    if (saved) toasts.success(t("settings.saved"));
  };
  return (
    <div class="vs-card" data-block="openai">
      <span class="vs-label">{t("settings.openaiTitle")}</span>
      <p class="vs-body">{t("settings.openaiBody")}</p>
      <form
        class="vs-grid2"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label class="vs-field">
          <span class="vs-label">{t("settings.baseUrl")}</span>
          <input
            class="vs-input vs-mono"
            value={baseUrl}
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => setBaseUrl(e.currentTarget.value)}
          />
        </label>
        <label class="vs-field">
          <span class="vs-label">{t("settings.model")}</span>
          <input
            class="vs-input vs-mono"
            value={model}
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => setModel(e.currentTarget.value)}
          />
        </label>
        <div>
          <button type="submit" class="btn-primary vs-btn" disabled={same || busy}>
            {busy && <Spinner />}
            {t("settings.save")}
          </button>
        </div>
      </form>
    </div>
  );
}
