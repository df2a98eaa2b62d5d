import { ScreenPlaceholder } from "../Placeholder";

export function SkillsScreen() {
  return <ScreenPlaceholder view="skills" />;
}
