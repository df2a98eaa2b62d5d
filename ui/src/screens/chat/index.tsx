import { ScreenPlaceholder } from "../Placeholder";

export function ChatScreen() {
  return <ScreenPlaceholder view="chat" />;
}
