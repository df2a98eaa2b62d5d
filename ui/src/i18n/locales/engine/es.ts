import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Créditos de Quorvane",
  quorvane_hint: "Paga por uso con créditos de Quorvane (requiere iniciar sesión)",
  anthropic: "Clave API de Anthropic",
  anthropic_hint: "Tu clave API de Anthropic Console",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "Compatible con OpenAI",
  openai_hint: "OpenAI o cualquier otro servidor compatible con OpenAI",
  "claude-code": "Suscripción a Claude",
  "claude-code_hint": "Ejecuta Claude Code con tu propio inicio de sesión de Claude",
  codex: "Suscripción a Codex",
  codex_hint: "Ejecuta la CLI de Codex con tu propio inicio de sesión de ChatGPT",
  opencode: "OpenCode",
  opencode_hint: "Ejecuta la CLI de OpenCode con sus modelos gratuitos o tus propios proveedores",
  ready: "Listo",
  checking: "Comprobando…",
  notInstalled: "No instalado",
  notSignedIn: "Sin iniciar sesión",
  notReady: "Configúralo en Ajustes",
  signInRequired: "Inicia sesión para usarlo",
  notRunning: "No se está ejecutando",
  noModel: "Elige un modelo",
};

export default engine;
