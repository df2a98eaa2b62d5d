import { useState } from "preact/hooks";
import { PROVIDERS, type ProviderInfo } from "../../engines/providers";
import { engineStatus } from "../../engines/readiness";
import { useReadiness } from "../../engines/useReadiness";
import { useI18n } from "../../i18n";
import { Badge, LineIcon } from "./controls";
import { LocalProviderPanel } from "./LocalProviderPanel";
import { ProviderKeyPanel } from "./ProviderKeyPanel";

// The provider's own panel: the local-server panel or the key panel.
export function ProviderPanel({ provider }: { provider: ProviderInfo }) {
  return provider.local ? <LocalProviderPanel provider={provider} /> : <ProviderKeyPanel provider={provider} />;
}

// One tile per provider in table order; a click selects it (or clears the selection) and
// the selected provider's panel opens under the grid.
export function ProviderPicker({ initial = null }: { initial?: string | null }) {
  const { t } = useI18n();
  const readiness = useReadiness();
  const [selected, setSelected] = useState<string | null>(initial);
  const chosen = PROVIDERS.find((p) => p.id === selected) ?? null;

  return (
    <div class="vs-picker">
      <div class="vs-tiles">
        {PROVIDERS.map((p) => {
          const ready = engineStatus(p.id, readiness) === "ready";
          const on = p.id === selected;
          return (
            <button
              key={p.id}
              type="button"
              class={`vs-tile${on ? " vs-tile-on" : ready ? " vs-tile-ready" : ""}`}
              aria-pressed={on}
              data-provider={p.id}
              onClick={() => setSelected(on ? null : p.id)}
            >
              <LineIcon name={p.local ? "computer" : "key"} class="vs-tile-icon" />
              <span class="vs-tile-text">
                <span class="vs-tile-name">
                  {t(`engine.${p.id}`)}
                  {ready && <LineIcon name="check" class="vs-tile-check" />}
                </span>
                <span class="vs-tile-kind">{t(p.local ? "provider.local" : "provider.cloud")}</span>
              </span>
            </button>
          );
        })}
      </div>
      {chosen && <ChosenProvider key={chosen.id} provider={chosen} />}
    </div>
  );
}

function ChosenProvider({ provider }: { provider: ProviderInfo }) {
  const { t } = useI18n();
  const status = engineStatus(provider.id, useReadiness());
  return (
    <div class="vs-card vs-provider" data-provider-card={provider.id}>
      <div class="vs-provider-head">
        <span class="vs-provider-name">{t(`engine.${provider.id}`)}</span>
        <Badge tone={status === "ready" ? "ok" : "muted"}>{t(`engine.${status}`)}</Badge>
        {status === "ready" && <span class="vs-provider-ready">{t("provider.addToAgent")}</span>}
      </div>
      <p class="vs-body">{t(`provider.about.${provider.id}`)}</p>
      <ProviderPanel provider={provider} />
    </div>
  );
}
