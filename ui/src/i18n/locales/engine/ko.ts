import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Quorvane 크레딧",
  quorvane_hint: "Quorvane 크레딧으로 사용한 만큼 결제 (로그인 필요)",
  anthropic: "Anthropic API 키",
  anthropic_hint: "Anthropic Console API 키",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "OpenAI 호환",
  openai_hint: "OpenAI 또는 다른 OpenAI 호환 서버",
  "claude-code": "Claude 구독",
  "claude-code_hint": "내 Claude 로그인으로 Claude Code 실행",
  codex: "Codex 구독",
  codex_hint: "내 ChatGPT 로그인으로 Codex CLI 실행",
  opencode: "OpenCode",
  opencode_hint: "무료 모델이나 내 제공업체로 OpenCode CLI 실행",
  ready: "준비됨",
  checking: "확인 중…",
  notInstalled: "설치되지 않음",
  notSignedIn: "로그인되지 않음",
  notReady: "설정에서 설정하세요",
  signInRequired: "로그인 후 사용",
  notRunning: "실행 중이 아님",
  noModel: "모델을 선택하세요",
};

export default engine;
