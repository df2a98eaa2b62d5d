import { useState } from "preact/hooks";
import { commands } from "../api/client";
import { showError } from "../api/errors";
import { callbackPage } from "../frame/SignInDialog";
import { useI18n } from "../i18n";
import { useStore } from "../lib/store";
import { LineIcon } from "../screens/settings/controls";
import { app, appStore } from "../state/app";
import { afterPress } from "../lib/once";
import "../screens/settings/settings.css";
import "./services-banner.css";

// Asks a signed-in user whose connector is known and not connected to connect it.
export function ServicesBanner() {
  const { t } = useI18n();
  const user = useStore(appStore, (s) => s.user);
  const connector = useStore(appStore, (s) => s.connector);
  const [waiting, setWaiting] = useState(false);
  if (!user || !connector || connector.connected === true) return null;
  const connect = async () => {
    setWaiting(true);
    try {
      await commands.connectorConnect(callbackPage(t));
      await app.refreshAccount();
    } catch (e) {
      showError(e);
    } finally {
      setWaiting(false);
    }
  };
  return (
    <div class="vs-services-banner" data-testid="services-banner">
      <LineIcon name="plug" />
      <div class="vs-services-text">
        <strong>{t("setup.servicesTitle")}</strong>
        <p class="vs-body">{t("setup.servicesBody")}</p>
      </div>
      {waiting ? (
        <button type="button" class="vs-btn-ghost" onClick={afterPress(() => void commands.connectorCancel().catch(showError))}>
          {t("account.cancel")}
        </button>
      ) : (
        <button type="button" class="btn-primary vs-btn" onClick={() => void connect()}>
          {t("account.connect")}
        </button>
      )}
    </div>
  );
}
