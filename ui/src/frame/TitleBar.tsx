import { useEffect, useState } from "preact/hooks";
import { currentWindow, inShell, inWindow } from "../shell";
import { useStore } from "../lib/store";
import { update, updateStore } from "../state/update";
import { BAND_PX, chromeLabels, dragStarts, isInteractive, isMac } from "./chrome";

const ignore = () => {};

// Elements marked as the shell's drag region (the rail) move the window when pressed.
const inDragRegion = (t: EventTarget | null) =>
  t instanceof Element && !!t.closest("[data-shell-drag-region]");

function useDocLang(): string {
  const [lang, setLang] = useState(() => document.documentElement.lang);
  useEffect(() => {
    const mo = new MutationObserver(() => setLang(document.documentElement.lang));
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ["lang"] });
    return () => mo.disconnect();
  }, []);
  return lang;
}

function Glyph({ kind }: { kind: "min" | "max" | "restore" | "close" }) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" stroke-width="1" aria-hidden="true">
      {kind === "min" && <path d="M0 5.5h10" />}
      {kind === "max" && <rect x="0.5" y="0.5" width="9" height="9" />}
      {kind === "restore" && (
        <>
          <rect x="0.5" y="2.5" width="7" height="7" />
          <path d="M2.5 2.5V0.5h7v7h-2" />
        </>
      )}
      {kind === "close" && <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />}
    </svg>
  );
}

export function TitleBar() {
  const shell = inShell();
  const mac = isMac(navigator.userAgent);
  // In a browser tab (headless) only the update pill is shown, as on a Mac.
  const showButtons = shell && !mac && inWindow();
  const [maximized, setMaximized] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const phase = useStore(updateStore, (s) => s.phase);
  const labels = chromeLabels(useDocLang());

  // Window state at mount and on every resize; a failed read keeps the last values.
  useEffect(() => {
    if (!shell) return;
    const read = () => {
      currentWindow.isMaximized().then((v) => setMaximized(!!v), ignore);
      currentWindow.isFullscreen().then((v) => setFullscreen(!!v), ignore);
    };
    read();
    window.addEventListener("resize", read);
    return () => window.removeEventListener("resize", read);
  }, [shell]);

  const band = showButtons && !fullscreen;
  useEffect(() => {
    document.documentElement.style.setProperty("--chrome-band", band ? `${BAND_PX}px` : "0px");
  }, [band]);

  // The drag band: a press in the top 36 px outside interactive elements starts a drag once
  // the pointer has moved 4 px; a double click there toggles maximise.
  useEffect(() => {
    if (!band) return;
    let press: { x: number; y: number } | null = null;
    const down = (e: MouseEvent) => {
      if (e.button !== 0 || isInteractive(e.target)) return;
      if (inDragRegion(e.target)) {
        currentWindow.startDragging().catch(ignore);
        return;
      }
      if (e.clientY >= BAND_PX) return;
      press = { x: e.clientX, y: e.clientY };
    };
    const move = (e: MouseEvent) => {
      if (!press) return;
      if (dragStarts(e.clientX - press.x, e.clientY - press.y)) {
        press = null;
        currentWindow.startDragging().catch(ignore);
      }
    };
    const up = () => {
      press = null;
    };
    const dbl = (e: MouseEvent) => {
      if (isInteractive(e.target)) return;
      if (inDragRegion(e.target) || e.clientY < BAND_PX) currentWindow.toggleMaximize().catch(ignore);
    };
    window.addEventListener("mousedown", down);
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    window.addEventListener("dblclick", dbl);
    return () => {
      window.removeEventListener("mousedown", down);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      window.removeEventListener("dblclick", dbl);
    };
  }, [band]);

  if (!shell || fullscreen) return null;
  const pill =
    phase === "ready" ? (
      <button type="button" class="vt-chrome-update" onClick={() => void update.install()}>
        <i />
        {labels.restart}
      </button>
    ) : null;
  if (!showButtons) return pill ? <div class="vt-chrome-buttons">{pill}</div> : null;
  return (
    <div class="vt-chrome-buttons vt-chrome">
      {pill}
      <button type="button" class="vt-chrome-btn" aria-label={labels.minimize} title={labels.minimize}
        onClick={() => currentWindow.minimize().catch(ignore)}>
        <Glyph kind="min" />
      </button>
      <button type="button" class="vt-chrome-btn" aria-label={maximized ? labels.restore : labels.maximize}
        title={maximized ? labels.restore : labels.maximize}
        onClick={() => currentWindow.toggleMaximize().catch(ignore)}>
        <Glyph kind={maximized ? "restore" : "max"} />
      </button>
      <button type="button" class="vt-chrome-btn vt-chrome-close" aria-label={labels.close} title={labels.close}
        onClick={() => currentWindow.close().catch(ignore)}>
        <Glyph kind="close" />
      </button>
    </div>
  );
}
