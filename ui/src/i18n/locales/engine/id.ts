import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Kredit Quorvane",
  quorvane_hint: "Bayar sesuai pemakaian dengan kredit Quorvane (perlu masuk)",
  anthropic: "Kunci API Anthropic",
  anthropic_hint: "Kunci API Anthropic Console Anda",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "Kompatibel OpenAI",
  openai_hint: "OpenAI atau server lain yang kompatibel dengan OpenAI",
  "claude-code": "Langganan Claude",
  "claude-code_hint": "Menjalankan Claude Code dengan login Claude Anda sendiri",
  codex: "Langganan Codex",
  codex_hint: "Menjalankan CLI Codex dengan login ChatGPT Anda sendiri",
  opencode: "OpenCode",
  opencode_hint: "Menjalankan CLI OpenCode dengan model gratisnya atau penyedia Anda sendiri",
  ready: "Siap",
  checking: "Memeriksa…",
  notInstalled: "Belum terpasang",
  notSignedIn: "Belum masuk",
  notReady: "Atur di Pengaturan",
  signInRequired: "Masuk untuk memakai",
  notRunning: "Tidak berjalan",
  noModel: "Pilih model",
};

export default engine;
