import { useEffect, useState } from "preact/hooks";
import type { ProviderInfo } from "../../engines/providers";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { appStore } from "../../state/app";
import { LineIcon, Spinner } from "./controls";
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
    if (provider.local && list.length <= PILL_LIMIT) {
      body = (
        <div class="vs-pills" role="radiogroup" aria-label={t("provider.model")}>
          {list.map((m) => (
            <button
              key={m}
              type="button"
              role="radio"
              aria-checked={m === current}
              class={`vs-pill vs-mono${m === current ? " vs-pill-on" : ""}`}
              onClick={() => void choose(m)}
            >
              {m}
            </button>
          ))}
        </div>
      );
    } else {
      const value = list.includes(current) ? current : list[0]!;
      body = (
        <select
          class="vs-select vs-mono"
          aria-label={t("provider.model")}
          value={value}
          onChange={async (e) => {
            const el = e.currentTarget;
            if (!(await choose(el.value))) el.value = value;
          }}
        >
          {list.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
      );
    }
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
  const [text, setText] = useState(current);
  const trimmed = text.trim();
  return (
    <form
      class="vs-row"
      onSubmit={(e) => {
        e.preventDefault();
        if (trimmed && trimmed !== stored) void onSave(trimmed);
      }}
    >
      <input
        class="vs-input vs-mono"
        aria-label={t("provider.model")}
        value={text}
        spellcheck={false}
        autocomplete="off"
        onInput={(e) => setText(e.currentTarget.value)}
      />
      <button type="submit" class="btn-primary vs-btn" disabled={!trimmed || trimmed === stored}>
        {t("settings.save")}
      </button>
    </form>
  );
}
