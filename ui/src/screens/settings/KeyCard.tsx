import { useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { app, appStore } from "../../state/app";
import { Badge, Spinner } from "./controls";
import { showKeyError } from "./keys";

// One stored key: its presence, a password field and Save / Remove. The typed value lives
// only in this field and is emptied once it is stored.
export function KeyRow({
  name,
  label,
  body,
  onChanged,
}: {
  name: string;
  label: string;
  body?: string;
  onChanged?: () => void;
}) {
  const { t } = useI18n();
  const present = useStore(appStore, (s) => s.secrets[name] === true);
  const [value, setValue] = useState("");
  const [busy, setBusy] = useState(false);
  const trimmed = value.trim();

  const save = async () => {
    if (!trimmed || busy) return;
    setBusy(true);
    try {
      await commands.secretSet(name, trimmed);
    } catch (e) {
      setBusy(false);
      showKeyError(e);
      return;
    }
    setValue("");
    setBusy(false);
    toasts.success(t("settings.saved"));
    await app.refreshSecrets();
    onChanged?.();
  };
  const remove = async () => {
    setBusy(true);
    try {
      await commands.secretDelete(name);
    } catch (e) {
      showError(e);
      return;
    } finally {
      setBusy(false);
    }
    await app.refreshSecrets();
    onChanged?.();
  };

  return (
    <div class="vs-key" data-secret={name}>
      <div class="vs-key-head">
        <span class="vs-label">{label}</span>
        {present ? <Badge tone="ok">{t("settings.keySaved")}</Badge> : <Badge tone="muted">{t("settings.keyMissing")}</Badge>}
      </div>
      {body && <p class="vs-body">{body}</p>}
      <form
        class="vs-row"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <input
          class="vs-input vs-mono"
          type="password"
          aria-label={label}
          placeholder={t("settings.apiKey")}
          autocomplete="off"
          spellcheck={false}
          value={value}
          onInput={(e) => setValue(e.currentTarget.value)}
        />
        <button type="submit" class="btn-primary vs-btn" disabled={!trimmed || busy}>
          {busy && <Spinner />}
          {t("settings.save")}
        </button>
        {present && (
          <button type="button" class="vs-btn-ghost" disabled={busy} onClick={() => void remove()}>
            {t("settings.remove")}
          </button>
        )}
      </form>
    </div>
  );
}

// A key card of the Engines section: title with the presence badge, a line of text, the key
// row. Saving or removing also reloads the engines' readiness.
export function KeyCard({ name, title, body }: { name: string; title: string; body: string }) {
  return (
    <div class="vs-card" data-key-card={name}>
      <KeyRow name={name} label={title} body={body} onChanged={() => void app.refreshEngines()} />
    </div>
  );
}
