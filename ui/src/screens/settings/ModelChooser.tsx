import { useEffect } from "preact/hooks";
import type { ProviderInfo } from "../../engines/providers";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { appStore } from "../../state/app";
import { LineIcon, Pills, SaveForm, Select, Spinner } from "./controls";
import { saveProviderSetting, type ModelList } from "./providerSettings";
import { correctedModel, currentModel, providerSetting } from "./rules";

// Local providers with this many models or fewer show them as pills.
export const PILL_LIMIT = 12;

// The provider's model: pills or a drop-down over its list, or a free-text field when there
// is no list. A list that no longer offers the stored model corrects it at once.
export function ModelChooser({ provider, models }: { provider: ProviderInfo; models: ModelList }) {
  const { t } = useI18n();
  const config = useStore(appStore, (s) => s.config);
  const stored = providerSetting(config, provider.id).model;
  const current = currentModel(stored, provider.defaultModel);
  const { list, loading, error, reload } = models;
  const name = t(`engine.${provider.id}`);

  useEffect(() => {
    if (!list || list.length === 0) return;
    const now = providerSetting(appStore.get().config, provider.id).model;
    const fixed = correctedModel(now, provider.defaultModel, list);
    if (fixed !== null && fixed !== now) void saveProviderSetting(provider.id, { model: fixed });
  }, [list]);

  const choose = (model: string) => saveProviderSetting(provider.id, { model });

  let body;
  if (list && list.length > 0) {
    const options = list.map((m) => ({ value: m, label: m }));
    body =
      provider.local && list.length <= PILL_LIMIT ? (
        <Pills options={options} value={current} label={t("provider.model")} mono onPick={(m) => void choose(m)} />
      ) : (
        <Select
          options={options}
          value={list.includes(current) ? current : list[0]!}
          label={t("provider.model")}
          mono
          onChange={choose}
        />
      );
  } else if (list && provider.local) {
    body = <p class="vs-body">{t("provider.noModels", { name })}</p>;
  } else {
    body = (
      <>
        {error && <p class="vs-danger-text">{error}</p>}
        <FreeModel key={current} stored={stored} current={current} onSave={choose} />
      </>
    );
  }

  return (
    <div class="vs-models" data-models={provider.id}>
      <div class="vs-models-head">
        <span class="vs-label">{t("provider.model")}</span>
        <button type="button" class="vs-btn-ghost vs-btn-small" disabled={loading} onClick={() => void reload()}>
          {loading ? <Spinner /> : <LineIcon name="refresh" />}
          {loading ? t("provider.loadingModels") : t("provider.reloadModels")}
        </button>
      </div>
      {body}
    </div>
  );
}

function FreeModel({
  stored,
  current,
  onSave,
}: {
  stored: string;
  current: string;
  onSave: (model: string) => Promise<unknown>;
}) {
  const { t } = useI18n();
  const ok = (text: string) => text.trim() !== "" && text.trim() !== stored;
  return (
    <SaveForm
      label={t("provider.model")}
      initial={current}
      canSave={ok}
      onSave={async (text) => !!(await onSave(text.trim()))}
    />
  );
}
