import { useState } from "preact/hooks";
import { engineStatus, type ReadinessInput } from "../../engines/readiness";
import { findProvider } from "../../engines/providers";
import { useI18n } from "../../i18n";
import en from "../../i18n/locales/en";
import { lookup, type Dict } from "../../i18n/translate";
import { EngineSetupPanel } from "../../engines/EngineSetupPanel";
import { EmptyState } from "../../illustrations/EmptyState";
import { app } from "../../state/app";
import { conditionKey, engineCandidates, moveItem } from "./form";

interface Props {
  priority: string[];
  readiness: ReadinessInput;
  open: string | null; // the engine whose setup panel is shown, at most one
  onOpen(engine: string | null): void;
  onChange(next: string[]): void;
}

const SHOWN_CANDIDATES = 4;

// The agent's engines in the order it asks them, with reordering, removal, the engines that
// can still be added and, under an opened engine, the way to make it ready right here.
export function EnginePriorityList({ priority, readiness, open, onOpen, onChange }: Props) {
  const { t } = useI18n();
  const [dragging, setDragging] = useState<number | null>(null);
  const [over, setOver] = useState<number | null>(null);
  const [showAll, setShowAll] = useState(false);
  const candidates = engineCandidates(priority);
  const shown = showAll ? candidates : candidates.slice(0, SHOWN_CANDIDATES);
  const move = (from: number, to: number) => {
    if (to < 0 || to >= priority.length || to === from) return;
    onChange(moveItem(priority, from, to));
  };
  const secondLine = (id: string) => {
    if (findProvider(id)) {
      // Provider blurbs come with the provider settings; until then there is no second line.
      const key = `provider.about.${id}`;
      return lookup(en as unknown as Dict, key) === undefined ? "" : t(key);
    }
    return t(`engine.${id}_hint`);
  };
  const endDrag = () => {
    setDragging(null);
    setOver(null);
  };

  return (
    <div class="vt-engines">
      {priority.length === 0 ? (
        <EmptyState scene="deploy" size="xs" title={t("agents.noEngines")} />
      ) : (
        <ol class="vt-engine-list" aria-label={t("agents.priority")}>
          {priority.map((id, i) => {
            const status = engineStatus(id, readiness);
            const ready = status === "ready";
            return (
              <li
                key={id}
                class={`vt-engine${over === i && dragging !== i ? " vt-engine-target" : ""}`}
                data-engine={id}
                draggable
                onDragStart={(e) => {
                  // Text in the setup panel is selected, not dragged with the entry.
                  if (e.target instanceof Element && e.target.closest(".vt-engine-panel")) {
                    e.preventDefault();
                    return;
                  }
                  setDragging(i);
                  if (e.dataTransfer) {
                    e.dataTransfer.effectAllowed = "move";
                    e.dataTransfer.setData("text/plain", id);
                  }
                }}
                onDragOver={(e) => {
                  if (dragging === null) return;
                  e.preventDefault();
                  if (over !== i) setOver(i);
                }}
                onDragLeave={() => over === i && setOver(null)}
                onDrop={(e) => {
                  e.preventDefault();
                  if (dragging !== null) move(dragging, i);
                  endDrag();
                }}
                onDragEnd={endDrag}
              >
                <div class="vt-engine-row">
                  <span class="vt-engine-handle" aria-label={t("agents.dragEngine")} title={t("agents.dragEngine")}>
                    ⋮⋮
                  </span>
                  <span class={`vt-engine-badge${ready ? " vt-engine-badge-ready" : ""}`}>{i + 1}</span>
                  <button
                    type="button"
                    class="vt-engine-title"
                    aria-expanded={open === id}
                    onClick={() => onOpen(open === id ? null : id)}
                  >
                    <span class="vt-engine-name">{t(`engine.${id}`)}</span>
                    <span class="vt-engine-hint">{secondLine(id)}</span>
                  </button>
                  <span class="vt-engine-status">
                    {ready ? (
                      <span class="vt-ok">{t("engine.ready")}</span>
                    ) : (
                      <>
                        <span class="vt-warn">{t(`engine.${status}`)}</span>
                        <button type="button" class="vt-link" onClick={() => void app.refreshEngines()}>
                          {t("agents.recheck")}
                        </button>
                      </>
                    )}
                  </span>
                  <span class="vt-engine-tools">
                    <button type="button" class="vt-icon-btn" aria-label={t("agents.moveUp")} title={t("agents.moveUp")} disabled={i === 0} onClick={() => move(i, i - 1)}>
                      ↑
                    </button>
                    <button
                      type="button"
                      class="vt-icon-btn"
                      aria-label={t("agents.moveDown")}
                      title={t("agents.moveDown")}
                      disabled={i === priority.length - 1}
                      onClick={() => move(i, i + 1)}
                    >
                      ↓
                    </button>
                    <button
                      type="button"
                      class="vt-icon-btn"
                      aria-label={t("agents.removeEngine")}
                      title={t("agents.removeEngine")}
                      onClick={() => onChange(priority.filter((x) => x !== id))}
                    >
                      ×
                    </button>
                  </span>
                </div>
                {open === id && (
                  <div class="vt-engine-panel">
                    <EngineSetupPanel engine={id} />
                  </div>
                )}
                {i < priority.length - 1 && <div class="vt-engine-next">{t(conditionKey(id))}</div>}
              </li>
            );
          })}
        </ol>
      )}
      {candidates.length > 0 && (
        <div class="vt-engine-add">
          <div class="vt-label">{t("agents.addEngine")}</div>
          <div class="vt-pills">
            {shown.map((id) => (
              <button
                type="button"
                key={id}
                class="vt-pill"
                data-engine={id}
                onClick={() => {
                  onChange([...priority, id]);
                  onOpen(id);
                }}
              >
                <span class={engineStatus(id, readiness) === "ready" ? "vt-pill-plus vt-ok" : "vt-pill-plus"}>+</span>
                {t(`engine.${id}`)}
              </button>
            ))}
            {candidates.length > SHOWN_CANDIDATES && (
              <button type="button" class="vt-link vt-pill-more" onClick={() => setShowAll(!showAll)}>
                {showAll ? t("agents.fewerEngines") : t("agents.moreEngines", { n: candidates.length - SHOWN_CANDIDATES })}
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
