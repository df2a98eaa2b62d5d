// One view of the shared office: the canvas, the name labels and (full view) zoom buttons.
// The 3D engine lives in its own chunk, loaded here and at the frame's mount.
import { useEffect, useRef, useState } from "preact/hooks";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { app, appStore } from "../../state/app";
import type { OfficeState } from "./characters";
import { MAX_CHARACTERS, officeStatesStore } from "./simulation";
import type { ViewHandle } from "./scene";
import "./office.css";

interface Props {
  mini?: boolean;
  editing?: boolean;
  focused?: string | null;
  onOpen?: () => void;
  className?: string;
}

declare global {
  interface Window {
    __officeView?: ViewHandle;
  }
}

export function OfficeView({ mini = false, editing = false, focused = null, onOpen, className }: Props) {
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const labels = useRef(new Map<string, HTMLElement>());
  const handle = useRef<ViewHandle | null>(null);
  const [failed, setFailed] = useState(false);
  const [hovered, setHovered] = useState<string | null>(null);
  const agents = useStore(appStore, (s) => s.agents);
  const states = useStore(officeStatesStore, (s) => s.states);
  const openRef = useRef(onOpen);
  openRef.current = onOpen;
  const editingRef = useRef(editing);
  editingRef.current = editing;

  useEffect(() => {
    let dead = false;
    void import("./scene").then((m) => {
      if (dead || !box.current || !canvas.current) return;
      const h = m.webglAvailable()
        ? m.mountView(box.current, canvas.current, {
            mini,
            editing: editingRef.current,
            onOpenAgent: (id) => app.selectAgent(id),
            onOpen: () => openRef.current?.(),
            onHover: setHovered,
            labels: () => labels.current,
          })
        : null;
      if (!h) {
        setFailed(true);
        return;
      }
      handle.current = h;
      if (!mini) window.__officeView = h;
    });
    return () => {
      dead = true;
      if (window.__officeView === handle.current) delete window.__officeView;
      handle.current?.dispose();
      handle.current = null;
    };
  }, [mini]);

  useEffect(() => handle.current?.setEditing(editing), [editing]);

  const shown = agents.slice(0, MAX_CHARACTERS).filter((a) => !mini || a.id === focused);
  const cls = ["ov", mini ? "ov-mini" : "", editing ? "ov-editing" : "", className ?? ""].filter(Boolean).join(" ");

  if (failed) {
    return (
      <div class={cls}>
        <p class="ov-nowebgl">{t("office.noWebgl")}</p>
      </div>
    );
  }
  return (
    <div class={cls} ref={box}>
      <canvas ref={canvas} class="ov-canvas" />
      <div class="ov-labels">
        {shown.map((a) => {
          const state: OfficeState = states[a.id] ?? "idle";
          const ref = (el: HTMLElement | null) => {
            if (el) labels.current.set(a.id, el);
            else labels.current.delete(a.id);
          };
          const body = (
            <>
              <span class={`ov-dot ov-dot-${state}`} />
              <span class="ov-name">{a.name}</span>
              <span class="ov-state">{t(`office.state.${state}`)}</span>
            </>
          );
          const cl = `ov-label${hovered === a.id ? " ov-label-hover" : ""}`;
          return mini ? (
            <div key={a.id} ref={ref} class={cl} data-agent={a.id} onClick={() => onOpen?.()}>
              {body}
            </div>
          ) : (
            <button key={a.id} ref={ref} type="button" class={cl} data-agent={a.id} tabIndex={editing ? -1 : 0} onClick={() => app.selectAgent(a.id)}>
              {body}
            </button>
          );
        })}
      </div>
      {!mini && (
        <div class="ov-zoom">
          <button type="button" aria-label={t("office.zoomIn")} title={t("office.zoomIn")} onClick={() => handle.current?.zoomBy(-0.15)}>
            <svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 6v12M6 12h12" /></svg>
          </button>
          <button type="button" aria-label={t("office.zoomOut")} title={t("office.zoomOut")} onClick={() => handle.current?.zoomBy(0.15)}>
            <svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 12h12" /></svg>
          </button>
          <button type="button" aria-label={t("office.resetView")} title={t("office.resetView")} onClick={() => handle.current?.resetView()}>
            <svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 12a7 7 0 1 0 2-4.9M5 4v4h4" /></svg>
          </button>
        </div>
      )}
    </div>
  );
}
