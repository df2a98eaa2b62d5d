// An in-page question with Cancel and a confirming button: ask(text) resolves true or false.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { useI18n } from "../../i18n";

interface Pending {
  text: string;
  confirm: string;
  danger: boolean;
  resolve: (ok: boolean) => void;
}

export interface AskOptions {
  confirm?: string; // the confirming button's label; "Confirm" when absent
  danger?: boolean;
}

export function useConfirm() {
  const { t } = useI18n();
  const [pending, setPending] = useState<Pending | null>(null);
  const okRef = useRef<HTMLButtonElement>(null);

  const ask = useCallback(
    (text: string, options: AskOptions = {}) =>
      new Promise<boolean>((resolve) =>
        setPending({ text, confirm: options.confirm ?? t("common.confirm"), danger: !!options.danger, resolve }),
      ),
    [t],
  );

  const answer = (ok: boolean) => {
    pending?.resolve(ok);
    setPending(null);
  };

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

  const dialog = pending && (
    <div class="sk-confirm-backdrop" onClick={(e) => e.target === e.currentTarget && answer(false)}>
      <div class="sk-confirm" role="alertdialog" aria-modal="true" aria-labelledby="sk-confirm-text">
        <p id="sk-confirm-text">{pending.text}</p>
        <div class="sk-confirm-actions">
          <button type="button" class="sk-btn" onClick={() => answer(false)}>
            {t("skills.cancel")}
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
  return { dialog, ask };
}
