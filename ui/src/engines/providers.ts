// The model providers of the back end's provider table, in its order, with what the front
// end needs of each: whether it is a server on this computer, its default model, its
// endpoints (id -> base URL; "default" first), the page where its key is made (key
// providers) or where it is downloaded (local ones), and its usual key prefix as a hint.
export interface ProviderInfo {
  id: string;
  local: boolean;
  defaultModel: string;
  endpoints: Record<string, string>;
  link: string;
  keyPlaceholder?: string;
}

export const PROVIDERS: readonly ProviderInfo[] = [
  {
    id: "openrouter",
    local: false,
    defaultModel: "anthropic/claude-sonnet-5.5",
    endpoints: { default: "https://openrouter.ai/api/v1" },
    link: "https://openrouter.ai/keys",
    keyPlaceholder: "sk-or-…",
  },
  {
    id: "ollama",
    local: true,
    defaultModel: "",
    endpoints: { default: "http://127.0.0.1:11434/v1" },
    link: "https://ollama.com/download",
  },
  {
    id: "lmstudio",
    local: true,
    defaultModel: "",
    endpoints: { default: "http://127.0.0.1:1234/v1" },
    link: "https://lmstudio.ai/download",
  },
  {
    id: "zai",
    local: false,
    defaultModel: "glm-5.3",
    endpoints: { default: "https://api.z.ai/api/paas/v4", coding: "https://api.z.ai/api/coding/paas/v4" },
    link: "https://z.ai/manage-apikey/apikey-list",
  },
  {
    id: "deepseek",
    local: false,
    defaultModel: "deepseek-flash",
    endpoints: { default: "https://api.deepseek.com" },
    link: "https://platform.deepseek.com/api_keys",
    keyPlaceholder: "sk-…",
  },
  {
    id: "gemini",
    local: false,
    defaultModel: "gemini-3.8-flash",
    endpoints: { default: "https://generativelanguage.googleapis.com/v1beta/openai" },
    link: "https://aistudio.google.com/apikey",
  },
  {
    id: "groq",
    local: false,
    defaultModel: "",
    endpoints: { default: "https://api.groq.com/openai/v1" },
    link: "https://console.groq.com/keys",
    keyPlaceholder: "gsk_…",
  },
  {
    id: "mistral",
    local: false,
    defaultModel: "mistral-large-latest",
    endpoints: { default: "https://api.mistral.ai/v1" },
    link: "https://console.mistral.ai/api-keys",
  },
  {
    id: "xai",
    local: false,
    defaultModel: "grok-4.7",
    endpoints: { default: "https://api.x.ai/v1" },
    link: "https://console.x.ai",
    keyPlaceholder: "xai-…",
  },
];

export function findProvider(id: string): ProviderInfo | undefined {
  return PROVIDERS.find((p) => p.id === id);
}

// The secret that holds a key provider's API key.
export const providerKeyName = (id: string) => `provider-key:${id}`;

export function defaultAddress(p: ProviderInfo): string {
  return p.endpoints.default ?? Object.values(p.endpoints)[0] ?? "";
}
