import { ScreenPlaceholder } from "../Placeholder";

export function SettingsScreen() {
  return <ScreenPlaceholder view="settings" />;
}
