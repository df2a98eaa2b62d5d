import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Quorvane クレジット",
  quorvane_hint: "Quorvane クレジットで従量課金（サインインが必要）",
  anthropic: "Anthropic API キー",
  anthropic_hint: "Anthropic Console の API キー",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "OpenAI 互換",
  openai_hint: "OpenAI またはその他の OpenAI 互換サーバー",
  "claude-code": "Claude サブスクリプション",
  "claude-code_hint": "自分の Claude ログインで Claude Code を実行",
  codex: "Codex サブスクリプション",
  codex_hint: "自分の ChatGPT ログインで Codex CLI を実行",
  opencode: "OpenCode",
  opencode_hint: "無料モデルまたは自分のプロバイダーで OpenCode CLI を実行",
  ready: "準備完了",
  checking: "確認中…",
  notInstalled: "未インストール",
  notSignedIn: "未サインイン",
  notReady: "設定で設定してください",
  signInRequired: "サインインして使用",
  notRunning: "起動していません",
  noModel: "モデルを選択",
};

export default engine;
