import "./empty-state.css";

export const SCENES = [
  "projects",
  "notifications",
  "payments",
  "inbox",
  "search",
  "files",
  "calendar",
  "analytics",
  "document",
  "media",
  "people",
  "tasks",
  "favorites",
  "deploy",
  "trash",
  "links",
] as const;

export type Scene = (typeof SCENES)[number];
export type IllustrationSize = "xs" | "sm" | "md" | "lg";
export type IllustrationTheme = "class" | "system" | "light" | "dark";

const files = import.meta.glob<string>("./art/*.{gif,png}", {
  eager: true,
  query: "?url",
  import: "default",
});

export function artUrl(scene: Scene, version: "light" | "dark", ext: "gif" | "png"): string {
  return files[`./art/${scene}-${version}.${ext}`] ?? "";
}

interface Props {
  scene: Scene;
  size?: IllustrationSize;
  theme?: IllustrationTheme;
  className?: string;
}

function Version({ scene, version, system }: { scene: Scene; version: "light" | "dark"; system: boolean }) {
  const scheme = system ? `(prefers-color-scheme: ${version}) and ` : "";
  return (
    <picture class={`vte-v-${version}`}>
      <source media={`${scheme}(prefers-reduced-motion: reduce)`} srcset={artUrl(scene, version, "png")} />
      {system && <source media={`(prefers-color-scheme: ${version})`} srcset={artUrl(scene, version, "gif")} />}
      <img
        src={artUrl(scene, version, "gif")}
        alt=""
        loading="lazy"
        decoding="async"
        draggable={false}
        width={240}
        height={200}
      />
    </picture>
  );
}

export function Illustration({ scene, size = "md", theme = "class", className }: Props) {
  const versions: ("light" | "dark")[] =
    theme === "light" ? ["light"] : theme === "dark" ? ["dark"] : ["light", "dark"];
  return (
    <span
      class={`vte-art vte-art-${size} vte-theme-${theme}${className ? ` ${className}` : ""}`}
      aria-hidden="true"
    >
      {versions.map((v) => (
        <Version key={v} scene={scene} version={v} system={theme === "system"} />
      ))}
    </span>
  );
}
