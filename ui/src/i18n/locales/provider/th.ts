import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "คีย์เดียวสำหรับโมเดลหลายร้อยตัวจาก Anthropic, OpenAI, Google, DeepSeek และอื่นๆ แสดงเฉพาะโมเดลที่ใช้เครื่องมือได้",
    ollama: "รันโมเดลแบบเปิดบนคอมพิวเตอร์ของคุณ ไม่ต้องใช้คีย์ ไม่มีค่าใช้จ่าย ใช้งานออฟไลน์ได้ โมเดลขนาดเล็กอาจใช้เครื่องมือได้ไม่ดี",
    lmstudio: "รันโมเดลแบบเปิดบนคอมพิวเตอร์ของคุณผ่านเซิร์ฟเวอร์ในเครื่องของ LM Studio ไม่ต้องใช้คีย์",
    zai: "โมเดล GLM จาก Z.ai เลือก GLM Coding Plan หากคีย์ของคุณมาจากแพ็กเกจนั้น",
    deepseek: "โมเดล DeepSeek ผ่าน API ทางการของ DeepSeek",
    gemini: "โมเดล Gemini ผ่านเอนด์พอยต์ของ Google ที่เข้ากันได้กับ OpenAI รับคีย์ได้ที่ Google AI Studio",
    groq: "โมเดลแบบเปิดที่รวดเร็วซึ่งโฮสต์บน Groq",
    mistral: "โมเดล Mistral ผ่าน API ทางการของ Mistral",
    xai: "โมเดล Grok ผ่าน API ของ xAI",
  },
  local: "บนคอมพิวเตอร์เครื่องนี้",
  cloud: "คีย์ API",
  addToAgent: "พร้อมแล้ว เพิ่มลงในลำดับเอนจินของเอเจนต์ได้เลย",
  plan: "แพ็กเกจ",
  endpoints: {
    zai: {
      default: "API (จ่ายตามการใช้งาน)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "บันทึกคีย์ API ในพวงกุญแจของระบบแล้ว",
  removeKey: "ลบคีย์",
  getKey: "รับคีย์ API ของ {{name}}",
  keyLabel: "คีย์ API ของ {{name}}",
  keyPlaceholder: "วางคีย์ API ของคุณ",
  keySaved: "บันทึกคีย์แล้ว",
  keyNote: "คีย์จะเก็บไว้ในพวงกุญแจของระบบเท่านั้น และส่งไปยังผู้ให้บริการรายนี้เท่านั้น",
  notRunning: "{{name}} ไม่ได้ทำงานอยู่บนคอมพิวเตอร์เครื่องนี้",
  running: "{{name}} กำลังทำงานอยู่บนคอมพิวเตอร์เครื่องนี้",
  download: "ดาวน์โหลด {{name}}",
  startHint: {
    ollama: "ติดตั้ง Ollama แล้วเปิดขึ้นมา จากนั้นกดตรวจสอบอีกครั้ง Ollama รันโมเดลบนคอมพิวเตอร์ของคุณได้ฟรี",
    lmstudio: "ติดตั้ง LM Studio ดาวน์โหลดโมเดล และเปิดเซิร์ฟเวอร์ในเครื่อง จากนั้นกดตรวจสอบอีกครั้ง",
  },
  address: "ที่อยู่เซิร์ฟเวอร์",
  model: "โมเดล",
  loadingModels: "กำลังโหลดโมเดล…",
  reloadModels: "โหลดรายการใหม่",
  noModels: "{{name}} ยังไม่มีโมเดล ดาวน์โหลดโมเดลในแอป {{name}} แล้วโหลดรายการใหม่",
};

export default provider;
