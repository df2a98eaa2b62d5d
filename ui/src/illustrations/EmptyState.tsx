import type { ComponentChildren } from "preact";
import { Illustration, type IllustrationTheme, type Scene } from "./Illustration";

interface Props {
  scene?: Scene;
  size?: "xs" | "sm" | "md";
  theme?: IllustrationTheme;
  className?: string;
  title: ComponentChildren;
  subtitle?: ComponentChildren;
  description?: ComponentChildren;
  action?: ComponentChildren;
  align?: "start" | "center";
}

export function EmptyState({
  scene,
  size = "md",
  theme,
  className,
  title,
  subtitle,
  description,
  action,
  align = "start",
}: Props) {
  return (
    <div class={`vte vte-${align} vte-${size}${className ? ` ${className}` : ""}`}>
      {scene && <Illustration scene={scene} size={size} theme={theme} />}
      <div class="vte-head">
        <div class="vte-title">{title}</div>
        {subtitle !== undefined && <div class="vte-subtitle">{subtitle}</div>}
      </div>
      {description !== undefined && <p class="vte-desc">{description}</p>}
      {action !== undefined && <div class="vte-actions">{action}</div>}
    </div>
  );
}
