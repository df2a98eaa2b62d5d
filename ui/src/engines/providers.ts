// The model providers of the back end's provider table, in its order, with what the front
// end needs of each: whether it is a server on this computer, its default model and its
// endpoints (id -> base URL; "default" first).
export interface ProviderInfo {
  id: string;
  local: boolean;
  defaultModel: string;
  endpoints: Record<string, string>;
}

export const PROVIDERS: readonly ProviderInfo[] = [
  { id: "openrouter", local: false, defaultModel: "anthropic/claude-sonnet-5.5", endpoints: { default: "https://openrouter.ai/api/v1" } },
  { id: "ollama", local: true, defaultModel: "", endpoints: { default: "http://127.0.0.1:11434/v1" } },
  { id: "lmstudio", local: true, defaultModel: "", endpoints: { default: "http://127.0.0.1:1234/v1" } },
  {
    id: "zai",
    local: false,
    defaultModel: "glm-5.3",
    endpoints: { default: "https://api.z.ai/api/paas/v4", coding: "https://api.z.ai/api/coding/paas/v4" },
  },
  { id: "deepseek", local: false, defaultModel: "deepseek-flash", endpoints: { default: "https://api.deepseek.com" } },
  {
    id: "gemini",
    local: false,
    defaultModel: "gemini-3.8-flash",
    endpoints: { default: "https://generativelanguage.googleapis.com/v1beta/openai" },
  },
  { id: "groq", local: false, defaultModel: "", endpoints: { default: "https://api.groq.com/openai/v1" } },
  { id: "mistral", local: false, defaultModel: "mistral-large-latest", endpoints: { default: "https://api.mistral.ai/v1" } },
  { id: "xai", local: false, defaultModel: "grok-4.7", endpoints: { default: "https://api.x.ai/v1" } },
];

export function findProvider(id: string): ProviderInfo | undefined {
  return PROVIDERS.find((p) => p.id === id);
}
