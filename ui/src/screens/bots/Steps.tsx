// The numbered setup steps and the row shown once a secret is stored.
import type { ComponentChildren } from "preact";
import { useI18n } from "../../i18n";
import { LineIcon } from "../skills/icons";

export function SetupStep({
  n,
  done,
  active,
  title,
  children,
}: {
  n: number;
  done: boolean;
  active: boolean;
  title: string;
  children?: ComponentChildren;
}) {
  return (
    <li class={`bt-step${done ? " bt-step-done" : ""}${active ? " bt-step-active" : ""}`} data-step={n}>
      <span class="bt-badge" aria-hidden="true">
        {done ? <LineIcon name="check" size={14} /> : n}
      </span>
      <div class="bt-step-body">
        <div class="bt-step-title">{title}</div>
        {children !== undefined && <div class="bt-step-content">{children}</div>}
      </div>
    </li>
  );
}

export function VerifiedSecretRow({ label, onChange, busy }: { label?: string; onChange: () => void; busy?: boolean }) {
  const { t } = useI18n();
  return (
    <div class="bt-verified">
      <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"
        stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
        <circle cx="8" cy="15" r="4" />
        <path d="M11 12l9-9M17 6l3 3M15 8l2 2" />
      </svg>
      <span class="bt-verified-label">{label ?? "\u2022".repeat(16)}</span>
      <span class="bt-ok">{t("bots.tokenVerified")}</span>
      <button type="button" class="sk-btn sk-btn-ghost" disabled={busy} onClick={onChange}>
        {t("bots.change")}
      </button>
    </div>
  );
}
