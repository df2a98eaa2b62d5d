// The mark of a service a task touched: a drawn monogram for the known services, the product
// emblem for "quorvane", a glyph for the tool categories, nothing for anything else.
import { useI18n } from "../../../i18n";

// slug -> [display name, monogram, colour]
export const SERVICES: Record<string, [string, string, string]> = {
  gmail: ["Gmail", "M", "#ea4335"],
  google: ["Google", "G", "#4285f4"],
  "google-calendar": ["Google Calendar", "31", "#1a73e8"],
  "google-drive": ["Google Drive", "D", "#0f9d58"],
  "google-docs": ["Google Docs", "D", "#4285f4"],
  "google-sheets": ["Google Sheets", "S", "#0f9d58"],
  "microsoft-outlook": ["Outlook", "O", "#0a64c2"],
  "microsoft-teams": ["Microsoft Teams", "T", "#5b5fc7"],
  github: ["GitHub", "GH", "#181717"],
  gitlab: ["GitLab", "GL", "#fc6d26"],
  vercel: ["Vercel", "▲", "#000000"],
  cloudflare: ["Cloudflare", "CF", "#f38020"],
  aws: ["AWS", "aws", "#232f3e"],
  docker: ["Docker", "D", "#2496ed"],
  postgresql: ["PostgreSQL", "PG", "#4169e1"],
  supabase: ["Supabase", "S", "#3ecf8e"],
  sentry: ["Sentry", "S", "#362d59"],
  npm: ["npm", "npm", "#cb3837"],
  notion: ["Notion", "N", "#191919"],
  confluence: ["Confluence", "C", "#172b4d"],
  airtable: ["Airtable", "A", "#18bfff"],
  dropbox: ["Dropbox", "D", "#0061ff"],
  slack: ["Slack", "S", "#4a154b"],
  discord: ["Discord", "D", "#5865f2"],
  telegram: ["Telegram", "T", "#26a5e4"],
  whatsapp: ["WhatsApp", "W", "#25d366"],
  zoom: ["Zoom", "Z", "#0b5cff"],
  linear: ["Linear", "L", "#5e6ad2"],
  jira: ["Jira", "J", "#0052cc"],
  trello: ["Trello", "T", "#0052cc"],
  asana: ["Asana", "A", "#f06a6a"],
  figma: ["Figma", "F", "#a259ff"],
  hubspot: ["HubSpot", "H", "#ff7a59"],
  salesforce: ["Salesforce", "SF", "#00a1e0"],
  stripe: ["Stripe", "S", "#635bff"],
  shopify: ["Shopify", "S", "#7ab55c"],
  x: ["X", "X", "#000000"],
  linkedin: ["LinkedIn", "in", "#0a66c2"],
  youtube: ["YouTube", "▶", "#ff0000"],
  instagram: ["Instagram", "IG", "#e4405f"],
  anthropic: ["Anthropic", "A", "#191919"],
  claude: ["Claude", "C", "#d97757"],
  openai: ["OpenAI", "AI", "#000000"],
  gemini: ["Gemini", "G", "#8e75b2"],
  ollama: ["Ollama", "O", "#000000"],
};

// Single-colour marks, inverted in the dark theme.
const INVERTED = new Set(["anthropic", "aws", "confluence", "github", "ollama", "openai", "sentry", "vercel", "x"]);

export const CATEGORIES = ["shell", "files", "web", "browser", "memory", "skill", "schedule", "message", "media"] as const;

const GLYPHS: Record<string, string> = {
  shell: "M2 4l4 4-4 4M8 12h6",
  files: "M4 1.5h5l3 3V14.5H4zM9 1.5v3h3",
  web: "M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13M1.5 8h13M8 1.5c2 2 2 11 0 13M8 1.5c-2 2-2 11 0 13",
  browser: "M3 2l8 4-3 1 3 4-1.5 1-3-4-2 2.5z",
  memory: "M5 3a3 3 0 0 0-3 3c0 1 .5 2 1 2.5-.5.5-1 1.5-1 2.5a3 3 0 0 0 6 0V3M11 3a3 3 0 0 1 3 3c0 1-.5 2-1 2.5.5.5 1 1.5 1 2.5a3 3 0 0 1-6 0",
  skill: "M6 2h4v2a1.5 1.5 0 1 0 3 0V2h1v12H2V2h1v2a1.5 1.5 0 1 0 3 0z",
  schedule: "M2 3.5h12v10H2zM2 6.5h12M5 1.5v3M11 1.5v3M8 8.5v2.5h2",
  message: "M2 3h12v8H6l-3 3v-3H2z",
  media: "M2 5h12v9H2zM2 5l2-3h10l-2 3M6 2l-2 3M10 2l-2 3",
};

export function serviceName(slug: string, t: (k: string) => string): string {
  const known = SERVICES[slug];
  if (known) return known[0];
  return t(`monitor.service.${slug}`);
}

export function ServiceLogo({ slug, size = 16 }: { slug: string; size?: number }) {
  const { t } = useI18n();
  const known = SERVICES[slug];
  if (known) {
    const [name, mark, colour] = known;
    const fontSize = mark.length > 2 ? 6.5 : mark.length === 2 ? 8.5 : 11;
    return (
      <svg
        class={`mon-logo${INVERTED.has(slug) ? " mon-logo-invert" : ""}`}
        width={size}
        height={size}
        viewBox="0 0 20 20"
        role="img"
        aria-label={name}
        data-service={slug}
      >
        <title>{name}</title>
        <rect width="20" height="20" rx="5" fill={colour} />
        <text x="10" y="10.5" text-anchor="middle" dominant-baseline="middle" font-size={fontSize} font-weight="700" fill="#fff" font-family="system-ui, sans-serif">
          {mark}
        </text>
      </svg>
    );
  }
  if (slug === "quorvane") {
    const name = t("monitor.service.quorvane");
    return <img class="mon-logo" src="/logo/agent-emblem.png" width={size} height={size} alt={name} title={name} data-service={slug} />;
  }
  const glyph = GLYPHS[slug];
  if (!glyph) return null;
  const name = t(`monitor.service.${slug}`);
  return (
    <svg class="mon-logo mon-glyph" width={size} height={size} viewBox="0 0 16 16" role="img" aria-label={name} data-service={slug}>
      <title>{name}</title>
      <path d={glyph} fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

// The engine badge's logo slug of an agent's first engine.
export function engineLogo(engines: string[] | undefined): string | null {
  const first = engines?.[0];
  const map: Record<string, string> = {
    "claude-code": "claude",
    anthropic: "anthropic",
    codex: "openai",
    openai: "openai",
    gemini: "gemini",
    ollama: "ollama",
  };
  return first ? (map[first] ?? null) : null;
}
