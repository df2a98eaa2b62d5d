import { useState } from "preact/hooks";
import { defaultAddress, type ProviderInfo } from "../../engines/providers";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { app, appStore } from "../../state/app";
import { LineIcon, SaveForm, Spinner } from "./controls";
import { ModelChooser } from "./ModelChooser";
import { openLink } from "./openLink";
import { useProviderState } from "./ProviderKeyPanel";
import { saveProviderSetting, useModelList } from "./providerSettings";
import { cleanAddress, providerSetting } from "./rules";

interface EnginesProviders {
  providers?: Record<string, { reachable?: boolean | null } | undefined>;
}

const reachableNow = (id: string) =>
  (appStore.get().engines as EnginesProviders | null)?.providers?.[id]?.reachable === true;

// A model server on this computer: whether it runs, its models, and its address.
export function LocalProviderPanel({ provider }: { provider: ProviderInfo }) {
  const { t } = useI18n();
  const config = useStore(appStore, (s) => s.config);
  const reachable = useProviderState(provider.id)?.reachable;
  const models = useModelList(provider.id, reachable === true);
  const [checking, setChecking] = useState(false);
  const name = t(`engine.${provider.id}`);

  // Asks again; a server that answered before reloads its list (one that starts answering
  // loads it by becoming enabled).
  const check = async () => {
    const before = reachableNow(provider.id);
    setChecking(true);
    await app.refreshEngines();
    if (before && reachableNow(provider.id)) await models.reload();
    setChecking(false);
  };

  let state;
  if (reachable === false) {
    state = (
      <>
        <p class="vs-danger-text">{t("provider.notRunning", { name })}</p>
        <div class="vs-row">
          <button type="button" class="btn-primary vs-btn" onClick={() => openLink(provider.link)}>
            <LineIcon name="download" />
            {t("provider.download", { name })}
          </button>
          <button type="button" class="vs-btn-ghost" disabled={checking} onClick={() => void check()}>
            {checking && <Spinner />}
            {t("setup.recheck")}
          </button>
        </div>
        <p class="vs-hint">{t(`provider.startHint.${provider.id}`)}</p>
      </>
    );
  } else if (reachable === true) {
    state = (
      <>
        <p class="vs-ok-text">
          <LineIcon name="check" />
          {t("provider.running", { name })}
        </p>
        <ModelChooser provider={provider} models={{ ...models, reload: check }} />
      </>
    );
  } else {
    state = (
      <p class="vs-muted-line">
        <Spinner />
        {t("engine.checking")}
      </p>
    );
  }

  return (
    <div class="vs-provider-body" data-provider-panel={provider.id}>
      {state}
      <ServerAddress
        provider={provider}
        stored={providerSetting(config, provider.id).baseUrl}
        onSaved={() => void check()}
      />
    </div>
  );
}

function ServerAddress({
  provider,
  stored,
  onSaved,
}: {
  provider: ProviderInfo;
  stored: string | null;
  onSaved: () => void;
}) {
  const { t } = useI18n();
  const shown = stored ?? defaultAddress(provider);
  const [editing, setEditing] = useState(false);

  if (!editing) {
    return (
      <button type="button" class="vs-address" onClick={() => setEditing(true)}>
        {t("provider.address")}: <span class="vs-mono">{shown}</span>
      </button>
    );
  }
  const save = async (typed: string) => {
    const saved = await saveProviderSetting(provider.id, { baseUrl: cleanAddress(typed, defaultAddress(provider)) });
    if (!saved) return false;
    setEditing(false);
    onSaved();
    return true;
  };
  return <SaveForm label={t("provider.address")} initial={shown} canSave={() => true} onSave={save} />;
}
