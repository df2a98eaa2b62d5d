import { useStore } from "../lib/store";
import { appStore, type ViewId } from "../state/app";
import { AgentScreen } from "./agent";
import { BotsScreen } from "./bots";
import { ChatScreen } from "./chat";
import { MemoryScreen } from "./memory";
import { ScreenPlaceholder } from "./Placeholder";
import { SchedulesScreen } from "./schedules";
import { SettingsScreen } from "./settings";
import { SkillsScreen } from "./skills";

// The main panel's screen for a view; views whose screen is not built show the placeholder.
export function Screen({ view }: { view: ViewId }) {
  const noAgents = useStore(appStore, (s) => s.agents.length === 0);
  switch (view) {
    case "chat":
      // With no agent yet the chat view asks for the first one.
      return noAgents ? (
        <section class="vt-screen" data-screen="chat">
          <AgentScreen firstRun />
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
    case "bots":
      return <BotsScreen />;
    default:
      return <ScreenPlaceholder view={view} />;
  }
}
