import { useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { callbackPage } from "../../frame/SignInDialog";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { app, appStore } from "../../state/app";
import { Badge, LineIcon, Switch } from "./controls";
import { afterPress } from "../../lib/once";

// The link to the Quorvane services under the signed-in account: connect in the browser,
// the tool count while connected, disconnect, and whether conversations use it.
export function ConnectorCard() {
  const { t } = useI18n();
  const connector = useStore(appStore, (s) => s.connector);
  const config = useStore(appStore, (s) => s.config);
  const [waiting, setWaiting] = useState(false);
  const connected = connector?.connected === true;
  const toolCount = typeof connector?.toolCount === "number" ? connector.toolCount : 0;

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
  const disconnect = async () => {
    try {
      await commands.connectorDisconnect();
      await app.refreshAccount();
    } catch (e) {
      showError(e);
    }
  };

  return (
    <div class="vs-card vs-connector" data-testid="connector-card">
      <div class="vs-connector-head">
        <LineIcon name="plug" />
        <strong>{t("account.connector")}</strong>
        {connected && <Badge tone="ok">{t("account.connected", { count: toolCount })}</Badge>}
        {config && (
          <span class="vs-connector-switch">
            <span class="vs-hint">{t("account.useConnector")}</span>
            <Switch
              label={t("account.useConnector")}
              checked={config.connectorEnabled !== false}
              onChange={(on) => app.saveConfig({ connectorEnabled: on })}
            />
          </span>
        )}
      </div>
      <p class="vs-body">{t("account.connectorBody")}</p>
      {connected ? (
        <button type="button" class="vs-btn-ghost" onClick={() => void disconnect()}>
          {t("account.disconnect")}
        </button>
      ) : waiting ? (
        <div class="vs-account-row">
          <span class="vs-hint">{t("account.connecting")}</span>
          <button type="button" class="vs-btn-ghost" onClick={afterPress(() => void commands.connectorCancel().catch(showError))}>
            {t("account.cancel")}
          </button>
        </div>
      ) : (
        <button type="button" class="btn-primary vs-btn" onClick={() => void connect()}>
          {t("account.connect")}
        </button>
      )}
    </div>
  );
}
