import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Créditos Quorvane",
  quorvane_hint: "Pague pelo uso com créditos Quorvane (requer login)",
  anthropic: "Chave de API da Anthropic",
  anthropic_hint: "Sua chave de API do Anthropic Console",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "Compatível com OpenAI",
  openai_hint: "OpenAI ou qualquer outro servidor compatível com OpenAI",
  "claude-code": "Assinatura Claude",
  "claude-code_hint": "Executa o Claude Code com seu próprio login do Claude",
  codex: "Assinatura Codex",
  codex_hint: "Executa a CLI do Codex com seu próprio login do ChatGPT",
  opencode: "OpenCode",
  opencode_hint: "Executa a CLI do OpenCode com os modelos gratuitos dele ou seus próprios provedores",
  ready: "Pronto",
  checking: "Verificando…",
  notInstalled: "Não instalado",
  notSignedIn: "Sem login",
  notReady: "Configure em Configurações",
  signInRequired: "Entre para usar",
  notRunning: "Não está em execução",
  noModel: "Escolha um modelo",
};

export default engine;
