import { ScreenPlaceholder } from "../Placeholder";

// The agent editor; firstRun when no agent exists yet (shown inside the chat view).
export function AgentScreen({ firstRun = false }: { firstRun?: boolean }) {
  void firstRun;
  return <ScreenPlaceholder view="agent" />;
}
