import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "เครดิต Quorvane",
  quorvane_hint: "จ่ายตามการใช้งานด้วยเครดิต Quorvane (ต้องลงชื่อเข้าใช้)",
  anthropic: "คีย์ API ของ Anthropic",
  anthropic_hint: "คีย์ API จาก Anthropic Console ของคุณ",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "เข้ากันได้กับ OpenAI",
  openai_hint: "OpenAI หรือเซิร์ฟเวอร์อื่นที่เข้ากันได้กับ OpenAI",
  "claude-code": "การสมัครสมาชิก Claude",
  "claude-code_hint": "รัน Claude Code ด้วยการเข้าสู่ระบบ Claude ของคุณเอง",
  codex: "การสมัครสมาชิก Codex",
  codex_hint: "รัน Codex CLI ด้วยการเข้าสู่ระบบ ChatGPT ของคุณเอง",
  opencode: "OpenCode",
  opencode_hint: "รัน OpenCode CLI ด้วยโมเดลฟรีหรือผู้ให้บริการของคุณเอง",
  ready: "พร้อม",
  checking: "กำลังตรวจสอบ…",
  notInstalled: "ยังไม่ได้ติดตั้ง",
  notSignedIn: "ยังไม่ได้ลงชื่อเข้าใช้",
  notReady: "ตั้งค่าในการตั้งค่า",
  signInRequired: "ลงชื่อเข้าใช้เพื่อใช้งาน",
  notRunning: "ไม่ได้ทำงาน",
  noModel: "เลือกโมเดล",
};

export default engine;
