import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { app, appStore } from "../../state/app";
import { Badge, SaveForm } from "./controls";

// Stores a typed key trimmed; a refusal is shown with its reason and the field keeps the
// text. The value lives only in the field.
export async function storeKey(name: string, typed: string): Promise<boolean> {
  try {
    await commands.secretSet(name, typed.trim());
    return true;
  } catch (e) {
    showError(e);
    return false;
  }
}

// One stored key: its presence, a password field and Save / Remove.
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

  const save = async (typed: string) => {
    if (!(await storeKey(name, typed))) return false;
    toasts.success(t("settings.saved"));
    await app.refreshSecrets();
    onChanged?.();
    return true;
  };
  const remove = async () => {
    try {
      await commands.secretDelete(name);
    } catch (e) {
      showError(e);
      return;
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
      <SaveForm label={label} placeholder={t("settings.apiKey")} secret onSave={save}>
        {present && (
          <button type="button" class="vs-btn-ghost" onClick={() => void remove()}>
            {t("settings.remove")}
          </button>
        )}
      </SaveForm>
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
