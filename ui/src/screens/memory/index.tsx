import { ScreenPlaceholder } from "../Placeholder";

export function MemoryScreen() {
  return <ScreenPlaceholder view="memory" />;
}
