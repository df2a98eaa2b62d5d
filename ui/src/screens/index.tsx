import { useStore } from "../lib/store";
import { appStore, type ViewId } from "../state/app";
import { AgentScreen } from "./agent";
import { BotsScreen } from "./bots";
import { ChatScreen } from "./chat";
import { CloudScreen } from "./cloud";
import { KitsScreen } from "./kits";
import { MemoryScreen } from "./memory";
import { OfficeScreen } from "./office";
import { ScreenPlaceholder } from "./Placeholder";
import { SchedulesScreen } from "./schedules";
import { SettingsScreen } from "./settings";
import { SkillsScreen } from "./skills";
import { WelcomeScreen } from "./welcome";

// The main panel's screen for a view; views whose screen is not built show the placeholder.
export function Screen({ view }: { view: ViewId }) {
  const noAgents = useStore(appStore, (s) => s.agents.length === 0);
  switch (view) {
    case "chat":
      // With no agent yet the chat view offers the first kits (or the agent editor).
      return noAgents ? (
        <section class="vt-screen" data-screen="chat">
          <WelcomeScreen />
        </section>
      ) : (
        <ChatScreen />
      );
    case "agent":
      return <AgentScreen />;
    case "memory":
      return <MemoryScreen />;
    case "skills":
      return <SkillsScreen />;
    case "settings":
      return <SettingsScreen />;
    case "schedules":
      return <SchedulesScreen />;
    case "kits":
      return <KitsScreen />;
    case "monitor":
      return <OfficeScreen />;
    case "bots":
      return <BotsScreen />;
    case "cloud":
      return <CloudScreen />;
    default:
      return <ScreenPlaceholder view={view} />;
  }
}
