import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { providerKeyName, type ProviderInfo } from "../../engines/providers";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { app, appStore } from "../../state/app";
import { LineIcon, Pills, SaveForm } from "./controls";
import { storeKey } from "./KeyCard";
import { ModelChooser } from "./ModelChooser";
import { openLink } from "./openLink";
import { saveProviderSetting, useModelList } from "./providerSettings";
import { providerSetting } from "./rules";

interface EnginesProviders {
  providers?: Record<string, { key?: boolean; reachable?: boolean | null } | undefined>;
}

export function useProviderState(id: string) {
  return useStore(appStore, (s) => (s.engines as EnginesProviders | null)?.providers?.[id]);
}

// A provider that needs an API key: its plan (when it has several endpoints), the key, and
// once a key is stored the model.
export function ProviderKeyPanel({ provider }: { provider: ProviderInfo }) {
  const { t } = useI18n();
  const config = useStore(appStore, (s) => s.config);
  const state = useProviderState(provider.id);
  const hasKey = state?.key === true;
  const models = useModelList(provider.id, hasKey);
  const name = t(`engine.${provider.id}`);
  const endpoints = Object.keys(provider.endpoints);
  const chosen = providerSetting(config, provider.id).endpoint ?? endpoints[0];

  const choosePlan = async (endpoint: string) => {
    const saved = await saveProviderSetting(provider.id, { endpoint });
    if (saved && hasKey) void models.reload();
  };
  const removeKey = async () => {
    try {
      await commands.secretDelete(providerKeyName(provider.id));
    } catch (e) {
      showError(e);
    }
    await Promise.all([app.refreshSecrets(), app.refreshEngines()]);
  };

  return (
    <div class="vs-provider-body" data-provider-panel={provider.id}>
      {endpoints.length > 1 && (
        <div class="vs-plan">
          <span class="vs-label">{t("provider.plan")}</span>
          <Pills
            options={endpoints.map((ep) => ({ value: ep, label: t(`provider.endpoints.${provider.id}.${ep}`) }))}
            value={chosen ?? ""}
            label={t("provider.plan")}
            onPick={(ep) => void choosePlan(ep)}
          />
        </div>
      )}
      {hasKey ? (
        <>
          <div class="vs-row vs-ok-line">
            <span class="vs-ok-text">
              <LineIcon name="check" />
              {t("provider.keyStored")}
            </span>
            <button type="button" class="vs-btn-ghost" onClick={() => void removeKey()}>
              {t("provider.removeKey")}
            </button>
          </div>
          <ModelChooser provider={provider} models={models} />
        </>
      ) : (
        <NewKey provider={provider} name={name} />
      )}
    </div>
  );
}

function NewKey({ provider, name }: { provider: ProviderInfo; name: string }) {
  const { t } = useI18n();
  const save = async (typed: string) => {
    if (!(await storeKey(providerKeyName(provider.id), typed))) return false;
    await Promise.all([app.refreshSecrets(), app.refreshEngines()]);
    toasts.success(t("provider.keySaved"));
    return true;
  };
  return (
    <div class="vs-newkey">
      <button type="button" class="vs-btn-ghost vs-link-btn" onClick={() => openLink(provider.link)}>
        <LineIcon name="external" />
        {t("provider.getKey", { name })}
      </button>
      <SaveForm
        label={t("provider.keyLabel", { name })}
        placeholder={provider.keyPlaceholder ?? t("provider.keyPlaceholder")}
        secret
        onSave={save}
      />
      <p class="vs-hint">{t("provider.keyNote")}</p>
    </div>
  );
}
