import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Crédits Quorvane",
  quorvane_hint: "Paiement à l'usage avec les crédits Quorvane (connexion requise)",
  anthropic: "Clé API Anthropic",
  anthropic_hint: "Votre clé API de la console Anthropic",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "Compatible OpenAI",
  openai_hint: "OpenAI ou tout autre serveur compatible OpenAI",
  "claude-code": "Abonnement Claude",
  "claude-code_hint": "Lance Claude Code avec votre propre connexion Claude",
  codex: "Abonnement Codex",
  codex_hint: "Lance la CLI Codex avec votre propre connexion ChatGPT",
  opencode: "OpenCode",
  opencode_hint: "Lance la CLI OpenCode avec ses modèles gratuits ou vos propres fournisseurs",
  ready: "Prêt",
  checking: "Vérification…",
  notInstalled: "Non installé",
  notSignedIn: "Non connecté",
  notReady: "À configurer dans Réglages",
  signInRequired: "Connectez-vous pour l'utiliser",
  notRunning: "Non démarré",
  noModel: "Choisissez un modèle",
};

export default engine;
