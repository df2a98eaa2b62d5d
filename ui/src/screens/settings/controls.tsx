// The small controls of the settings page: section cards, switches, drop-downs, badges,
// spinners and line icons. Other screens may use them too.
import type { ComponentChildren, JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { useI18n } from "../../i18n";

export function Section({
  id,
  title,
  intro,
  action,
  children,
}: {
  id: string;
  title: string;
  intro?: string;
  action?: ComponentChildren;
  children?: ComponentChildren;
}) {
  return (
    <section class="vs-section" data-section={id} aria-label={title}>
      <div class="vs-section-head">
        <div>
          <h2 class="vs-heading">{title}</h2>
          {intro && <p class="vs-intro">{intro}</p>}
        </div>
        {action && <div class="vs-section-action">{action}</div>}
      </div>
      {children}
    </section>
  );
}

export function Spinner({ label }: { label?: string }) {
  return <span class="vs-spinner" role={label ? "status" : undefined} aria-label={label} />;
}

export type Tone = "ok" | "danger" | "muted" | "neutral";

export function Badge({ tone = "neutral", children }: { tone?: Tone; children: ComponentChildren }) {
  return <span class={`vs-badge vs-badge-${tone}`}>{children}</span>;
}

// A switch for one boolean. onChange answers whether the change was kept; when it was not,
// the switch shows the stored state again.
export function Switch({
  checked,
  label,
  disabled,
  onChange,
}: {
  checked: boolean;
  label: string;
  disabled?: boolean;
  onChange: (on: boolean) => Promise<unknown> | void;
}) {
  return (
    <input
      type="checkbox"
      role="switch"
      class="vs-switch"
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onChange={async (e) => {
        const el = e.currentTarget;
        const kept = await onChange(el.checked);
        if (kept === null || kept === false) el.checked = checked;
      }}
    />
  );
}

export interface Option {
  value: string;
  label: string;
}

// A labelled switch with a line of hint, on one row.
export function SwitchRow({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint: string;
  checked: boolean;
  onChange: (on: boolean) => Promise<unknown> | void;
}) {
  return (
    <div class="vs-switch-row">
      <div>
        <div class="vs-label">{label}</div>
        <div class="vs-hint">{hint}</div>
      </div>
      <Switch label={label} checked={checked} onChange={onChange} />
    </div>
  );
}

// A row of pills of which one is chosen, as a radio group.
export function Pills({
  options,
  value,
  label,
  mono,
  onPick,
}: {
  options: readonly Option[];
  value: string;
  label: string;
  mono?: boolean;
  onPick: (value: string) => void;
}) {
  return (
    <div class="vs-pills" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          class={`vs-pill${mono ? " vs-mono" : ""}${o.value === value ? " vs-pill-on" : ""}`}
          onClick={() => onPick(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

// A drop-down bound to a stored value; a failed save shows the stored value again.
export function Select({
  value,
  options,
  label,
  mono,
  onChange,
}: {
  value: string;
  options: readonly Option[];
  label: string;
  mono?: boolean;
  onChange: (value: string) => Promise<unknown> | void;
}) {
  return (
    <select
      class={`vs-select${mono ? " vs-mono" : ""}`}
      aria-label={label}
      value={value}
      onChange={async (e) => {
        const el = e.currentTarget;
        const kept = await onChange(el.value);
        if (kept === null || kept === false) el.value = value;
      }}
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

// A text field that keeps its own text and takes the stored value again whenever that
// changes. Leaving it hands the text over; when nothing is saved it shows the stored value.
export function BlurField({
  stored,
  label,
  placeholder,
  mono = true,
  onCommit,
}: {
  stored: string;
  label: string;
  placeholder?: string;
  mono?: boolean;
  onCommit: (text: string) => Promise<unknown> | null | undefined;
}) {
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);
  return (
    <input
      class={`vs-input${mono ? " vs-mono" : ""}`}
      aria-label={label}
      placeholder={placeholder}
      value={text}
      spellcheck={false}
      autocomplete="off"
      onInput={(e) => setText(e.currentTarget.value)}
      onBlur={async () => {
        const saving = onCommit(text);
        if (!saving || !(await saving)) setText(stored);
      }}
    />
  );
}

// A field with a Save button (Enter saves too) that shows a running save. `onSave` gets the
// text as typed and answers whether it was kept; a key field is emptied once it is.
export function SaveForm({
  label,
  placeholder,
  initial = "",
  secret = false,
  canSave = (text) => text.trim() !== "",
  onSave,
  children,
}: {
  label: string;
  placeholder?: string;
  initial?: string;
  secret?: boolean;
  canSave?: (text: string) => boolean;
  onSave: (text: string) => Promise<boolean>;
  children?: ComponentChildren;
}) {
  const { t } = useI18n();
  const [text, setText] = useState(initial);
  const [busy, setBusy] = useState(false);
  const ready = canSave(text) && !busy;
  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    const kept = await onSave(text);
    setBusy(false);
    if (kept && secret) setText("");
  };
  return (
    <form
      class="vs-row"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <input
        class="vs-input vs-mono"
        type={secret ? "password" : "text"}
        aria-label={label}
        placeholder={placeholder}
        autocomplete="off"
        spellcheck={false}
        value={text}
        onInput={(e) => setText(e.currentTarget.value)}
      />
      <button type="submit" class="btn-primary vs-btn" disabled={!ready}>
        {busy && <Spinner />}
        {t("settings.save")}
      </button>
      {children}
    </form>
  );
}

export function Field({ label, hint, children }: { label: string; hint?: string; children: ComponentChildren }) {
  return (
    <label class="vs-field">
      <span class="vs-label">{label}</span>
      {children}
      {hint && <span class="vs-hint">{hint}</span>}
    </label>
  );
}

const paths: Record<string, JSX.Element> = {
  key: (
    <>
      <circle cx="8" cy="15" r="4" />
      <path d="M11 12l8-8M16 7l2 2M14 9l2 2" />
    </>
  ),
  computer: (
    <>
      <rect x="3" y="4" width="18" height="12" rx="2" />
      <path d="M8 20h8M12 16v4" />
    </>
  ),
  check: <path d="M5 12.5l4.5 4.5L19 7.5" />,
  refresh: <path d="M19 12a7 7 0 1 1-2.1-5M19 4v4h-4" />,
  download: <path d="M12 4v11M7 10.5l5 5 5-5M5 20h14" />,
  external: <path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5" />,
  files: <path d="M6 3h8l4 4v14H6zM14 3v4h4" />,
  shell: (
    <>
      <rect x="3" y="4.5" width="18" height="15" rx="2" />
      <path d="M7 10l3 2.5L7 15M12.5 15H17" />
    </>
  ),
  web: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M3.5 12h17M12 3.5c2.5 2.6 2.5 14.4 0 17M12 3.5c-2.5 2.6-2.5 14.4 0 17" />
    </>
  ),
  browser: (
    <>
      <rect x="3" y="4.5" width="18" height="15" rx="2" />
      <path d="M3 9h18M6.5 6.8h.01M9 6.8h.01" />
    </>
  ),
  image: (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
      <circle cx="9" cy="10" r="1.6" />
      <path d="M4 18l5-5 4 4 3-3 4 4" />
    </>
  ),
  speech: <path d="M5 9.5h3l4-3.5v12l-4-3.5H5zM15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11" />,
  pointer: <path d="M6 3.5l12 7.5-5.2 1.4L10 18z" />,
  plug: <path d="M9 3.5v4M15 3.5v4M6.5 7.5h11v3a5.5 5.5 0 0 1-11 0zM12 16v4.5" />,
};

export function LineIcon({ name, class: cls }: { name: string; class?: string }) {
  return (
    <svg
      class={`vs-icon${cls ? ` ${cls}` : ""}`}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.7"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {paths[name]}
    </svg>
  );
}
