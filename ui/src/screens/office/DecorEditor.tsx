// The decor editor: the office in editing mode with furniture, floor, wall and lighting pickers.
import { useEffect, useMemo, useState } from "preact/hooks";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { FLOORS, GROUPS, kindOf, LIGHTS, WALLS } from "../../office/decor/catalogue";
import { Glyph } from "../../office/decor/glyphs";
import { decor, decorStore } from "../../office/decor/store";
import { drawFloor, drawWall, swatchUrl } from "../../office/decor/textures";
import { OfficePanel } from "./OfficePanel";
import { askConfirm } from "../../frame/ConfirmDialog";

type Tab = "items" | "floor" | "wall" | "light";

export function DecorEditor({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  const d = useStore(decorStore, (s) => s.decor);
  const selected = useStore(decorStore, (s) => s.selected);
  const [tab, setTab] = useState<Tab>("items");
  const item = selected ? d.items.find((i) => i.id === selected) : undefined;

  useEffect(() => {
    // Captured before the view's handler: with a selection Escape only clears it (there).
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const el = e.target as HTMLElement | null;
      if (el && (el.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName))) return;
      if (decorStore.get().selected === null) onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);

  const floorSwatches = useMemo(() => Object.fromEntries(FLOORS.map((f) => [f, swatchUrl((g, s) => drawFloor(g, f, s))])), []);
  const wallSwatches = useMemo(
    () => Object.fromEntries(WALLS.filter((w) => w.texture).map((w) => [w.id, swatchUrl((g, s) => drawWall(g, w.texture!, s))])),
    [],
  );
  const counts = new Map<string, number>();
  for (const i of d.items) counts.set(i.kind, (counts.get(i.kind) ?? 0) + 1);

  const reset = async () => {
    if (await askConfirm(t("office.decor.resetConfirm"))) decor.reset();
  };
  const tabs: Tab[] = ["items", "floor", "wall", "light"];

  return (
    <div class="de">
      <button type="button" class="de-back" onClick={onClose}>
        <Glyph name="back" />
        {t("office.decor.back")}
      </button>
      <header class="of-head">
        <div>
          <h1 class="vt-screen-head">{t("office.decor.title")}</h1>
          <p class="of-intro">{t("office.decor.intro")}</p>
        </div>
        <button type="button" class="btn-primary" onClick={onClose}>
          {t("office.decor.done")}
        </button>
      </header>
      <OfficePanel editing />
      <div class="de-card">
        <div class="de-status">
          {item ? (
            <>
              <b>{t(`office.items.${item.kind}`)}</b>
              <span class="de-keys">{t("office.decor.keys")}</span>
              <span class="de-grow" />
              <button type="button" class="de-small" onClick={() => decor.rotateItem(item.id)}>
                {t("office.decor.rotate")}
              </button>
              <button type="button" class="de-small de-danger" onClick={() => decor.removeItem(item.id)}>
                {t("office.decor.remove")}
              </button>
            </>
          ) : (
            <span class="de-keys">{t("office.decor.pickHint")}</span>
          )}
        </div>
        <div class="de-tabs" role="tablist">
          {tabs.map((k) => (
            <button key={k} type="button" role="tab" aria-selected={tab === k} class={tab === k ? "de-tab de-tab-on" : "de-tab"} onClick={() => setTab(k)}>
              {t(`office.decor.tab.${k}`)}
            </button>
          ))}
          <span class="de-grow" />
          <button type="button" class="de-small" onClick={reset}>
            {t("office.decor.reset")}
          </button>
        </div>
        {tab === "items" &&
          GROUPS.map((g) => (
            <section key={g.id} class="de-group">
              <h3>{t(`office.group.${g.id}`)}</h3>
              <div class="de-grid">
                {g.kinds.map((k) => {
                  const n = counts.get(k) ?? 0;
                  const name = t(`office.items.${k}`);
                  return (
                    <button key={k} type="button" class="de-add" title={t("office.decor.add", { name })} aria-label={t("office.decor.add", { name })} onClick={() => kindOf(k) && decor.addItem(k)}>
                      <Glyph name={k} />
                      <span>{name}</span>
                      {n > 0 && <em class="de-n">×{n}</em>}
                    </button>
                  );
                })}
              </div>
            </section>
          ))}
        {tab === "floor" && (
          <div class="de-grid de-swatches">
            {FLOORS.map((f) => (
              <button key={f} type="button" class={d.floor === f ? "de-sw de-sw-on" : "de-sw"} aria-pressed={d.floor === f} onClick={() => decor.setFloor(f)}>
                <span class="de-sw-pic" style={floorSwatches[f] ? { backgroundImage: `url(${floorSwatches[f]})` } : undefined} />
                <span>{t(`office.floor.${f}`)}</span>
              </button>
            ))}
          </div>
        )}
        {tab === "wall" && (
          <div class="de-grid de-swatches">
            {WALLS.map((w) => (
              <button key={w.id} type="button" class={d.wall === w.id ? "de-sw de-sw-on" : "de-sw"} aria-pressed={d.wall === w.id} onClick={() => decor.setWall(w.id)}>
                <span class="de-sw-pic" style={wallSwatches[w.id] ? { backgroundImage: `url(${wallSwatches[w.id]})` } : { background: w.color }} />
                <span>{t(`office.wall.${w.id}`)}</span>
              </button>
            ))}
          </div>
        )}
        {tab === "light" && (
          <div class="de-grid de-swatches de-lights">
            {LIGHTS.map((l) => (
              <button key={l.id} type="button" class={d.light === l.id ? "de-sw de-sw-on" : "de-sw"} aria-pressed={d.light === l.id} onClick={() => decor.setLight(l.id)}>
                <span class="de-sw-pic" style={{ background: l.swatch }} />
                <span>{t(`office.light.${l.id}`)}</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
