import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { appStore } from "../../state/app";
import { AccountCard } from "./AccountCard";
import { Section } from "./controls";
import { EnginesSection } from "./EnginesSection";
import { AboutSection, AppearanceSection, ModelOptionsSection } from "./GeneralSections";
import { ProviderPicker } from "./ProviderPicker";
import { RemoteControlCard } from "./RemoteControlCard";
import { MailAccountsCard } from "./MailAccountsCard";
import { McpServersCard } from "./McpServersCard";
import { ToolsSection } from "./ToolsSection";
import "./settings.css";

export { KeyCard } from "./KeyCard";
export { LocalProviderPanel } from "./LocalProviderPanel";
export { ModelChooser } from "./ModelChooser";
export { ProviderKeyPanel } from "./ProviderKeyPanel";
export { ProviderPanel, ProviderPicker } from "./ProviderPicker";

// One scrolling page of sections. The account, remote control, mail and MCP server sections
// take their places in this order once they are part of the build.
export function SettingsScreen() {
  const { t } = useI18n();
  const loaded = useStore(appStore, (s) => s.config !== null);
  return (
    <section class="vt-screen vs-page" data-screen="settings">
      {loaded && (
        <div class="vs-column">
          <h1 class="vt-screen-head vs-title">{t("settings.title")}</h1>
          <AccountCard />
          <RemoteControlCard />
          <MailAccountsCard />
          <EnginesSection />
          <Section id="providers" title={t("settings.providers")} intro={t("settings.providersIntro")}>
            <ProviderPicker />
          </Section>
          <ToolsSection />
          <McpServersCard />
          <ModelOptionsSection />
          <AppearanceSection />
          <AboutSection />
        </div>
      )}
    </section>
  );
}
