// The page's own question with Cancel and a confirming button, in place of the browser's
// confirm(): askConfirm(text) resolves true or false. One question at a time; a new one
// answers the open one with false.
import { useEffect, useRef } from "preact/hooks";
import { t, useI18n } from "../i18n";
import { createStore, useStore } from "../lib/store";
import "../screens/skills/controls.css";

export interface AskOptions {
  confirm?: string; // the confirming button's label; "Confirm" when absent
  danger?: boolean;
}

interface Pending {
  text: string;
  confirm: string;
  danger: boolean;
  resolve: (ok: boolean) => void;
}

const confirmStore = createStore<{ pending: Pending | null }>({ pending: null });

export function askConfirm(text: string, options: AskOptions = {}): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    confirmStore.get().pending?.resolve(false);
    confirmStore.set({
      pending: { text, confirm: options.confirm ?? t("common.confirm"), danger: !!options.danger, resolve },
    });
  });
}

function answer(ok: boolean) {
  const pending = confirmStore.get().pending;
  if (!pending) return;
  confirmStore.set({ pending: null });
  pending.resolve(ok);
}

// Mounted once by the frame.
export function ConfirmHost() {
  const { t: tr } = useI18n();
  const pending = useStore(confirmStore, (s) => s.pending);
  const okRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (pending) okRef.current?.focus();
  }, [pending]);

  // Cancelling an open question is the Escape key's only job while it is shown.
  useEffect(() => {
    if (!pending) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      answer(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [pending]);

  // Gone with the frame: nobody is left to answer.
  useEffect(() => () => answer(false), []);

  if (!pending) return null;
  return (
    <div class="sk-confirm-backdrop" data-no-window-drag onClick={(e) => e.target === e.currentTarget && answer(false)}>
      <div class="sk-confirm" role="alertdialog" aria-modal="true" aria-labelledby="sk-confirm-text">
        <p id="sk-confirm-text">{pending.text}</p>
        <div class="sk-confirm-actions">
          <button type="button" class="sk-btn" onClick={() => answer(false)}>
            {tr("skills.cancel")}
          </button>
          <button
            type="button"
            ref={okRef}
            class={pending.danger ? "sk-btn sk-btn-danger" : "btn-primary"}
            onClick={() => answer(true)}
          >
            {pending.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
