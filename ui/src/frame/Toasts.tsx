import { useEffect, useRef, useState } from "preact/hooks";
import { useStore } from "../lib/store";
import { dismissToast, TOAST_MS, toastStore, type Toast } from "../lib/toast";
import { themeStore } from "../theme/theme";

// Each notice stays 4 s of visible, unhovered time.
function ToastItem({ toast, paused }: { toast: Toast; paused: boolean }) {
  const left = useRef(TOAST_MS);
  useEffect(() => {
    if (paused) return;
    const startedAt = Date.now();
    const timer = setTimeout(() => dismissToast(toast.id), left.current);
    return () => {
      clearTimeout(timer);
      left.current -= Date.now() - startedAt;
    };
  }, [paused, toast.id]);
  return (
    <div class={`vt-toast vt-toast-${toast.kind}`} role={toast.kind === "error" ? "alert" : "status"}>
      <span class="vt-toast-mark" />
      <span class="vt-toast-body">
        <span class="vt-toast-text">{toast.text}</span>
        {toast.description && <span class="vt-toast-desc">{toast.description}</span>}
      </span>
    </div>
  );
}

export function Toasts() {
  const list = useStore(toastStore, (s) => s.toasts);
  const dark = useStore(themeStore, (s) => s.isDark);
  const [hover, setHover] = useState(false);
  const [hidden, setHidden] = useState(typeof document !== "undefined" && document.hidden);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onVis = () => setHidden(document.hidden);
    const onKey = (e: KeyboardEvent) => {
      if (e.altKey && (e.key === "t" || e.key === "T")) {
        e.preventDefault();
        ref.current?.focus();
      }
    };
    document.addEventListener("visibilitychange", onVis);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("visibilitychange", onVis);
      window.removeEventListener("keydown", onKey);
    };
  }, []);
  return (
    <div
      ref={ref}
      class={`vt-toasts${dark ? " dark" : ""}`}
      tabIndex={-1}
      aria-live="polite"
      data-no-window-drag
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      {list.map((t) => (
        <ToastItem key={t.id} toast={t} paused={hover || hidden} />
      ))}
    </div>
  );
}
