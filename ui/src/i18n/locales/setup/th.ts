import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "เชื่อมต่อแล้ว เริ่มการสนทนาได้เลย",
  servicesTitle: "เชื่อมต่อบริการ Quorvane",
  servicesBody: "จากนั้นเอเจนต์จะใช้บริการ Quorvane ได้ (เอกสาร ที่เก็บข้อมูล สไลด์ ปฏิทิน รูปภาพ Velm และอื่นๆ) เบราว์เซอร์จะเปิดหนึ่งครั้งเพื่ออนุมัติ",
  waitingBrowser: "อนุมัติการลงชื่อเข้าใช้ในเบราว์เซอร์ของคุณ…",
  openSignIn: "เบราว์เซอร์ไม่เปิดใช่ไหม เปิดหน้าลงชื่อเข้าใช้",
  codeHint: "หากหน้าเว็บแสดงรหัส ให้วางที่นี่",
  codePlaceholder: "รหัสจากหน้าลงชื่อเข้าใช้",
  submitCode: "ส่ง",
  cancel: "ยกเลิก",
  installNotFound: "ติดตั้งเสร็จแล้วแต่แอปหาโปรแกรมไม่พบ กดตรวจสอบอีกครั้ง หรือตั้งพาธในการตั้งค่า",
  openai: "เซิร์ฟเวอร์อื่นที่รองรับ OpenAI ใช่ไหม ตั้งที่อยู่และโมเดลในการตั้งค่า",
  quorvane: { body: "ลงชื่อเข้าใช้ Quorvane แล้วจ่ายตามการใช้งานด้วยเครดิต หลังลงชื่อเข้าใช้ คลิกอีกครั้งเพื่อเชื่อมต่อบริการ Quorvane" },
  anthropic: { body: "วาง API key จาก Anthropic Console ระบบจะเก็บไว้ในพวงกุญแจของระบบ" },
  claude: {
    installing: "กำลังติดตั้ง Claude Code…",
    approveHint: "ลงชื่อเข้าใช้ด้วยบัญชี Claude ที่มีแพ็กเกจ Pro หรือ Max แล้วกลับมาที่นี่",
    installAndConnect: "ติดตั้งและลงชื่อเข้าใช้ด้วย Claude",
    connect: "ลงชื่อเข้าใช้ด้วย Claude",
    installNote: "ติดตั้ง Claude Code อย่างเป็นทางการจาก npm ลงในโฟลเดอร์ผู้ใช้ ต้องมี Node.js ไม่ต้องใช้สิทธิ์ผู้ดูแล",
  },
  codex: {
    installing: "กำลังติดตั้ง Codex CLI…",
    approveHint: "ลงชื่อเข้าใช้ด้วยบัญชี ChatGPT ที่มีแพ็กเกจของคุณ แล้วกลับมาที่นี่",
    installAndConnect: "ติดตั้งและลงชื่อเข้าใช้ด้วย ChatGPT",
    connect: "ลงชื่อเข้าใช้ด้วย ChatGPT",
    installNote: "ติดตั้ง Codex CLI อย่างเป็นทางการของ OpenAI ด้วย npm ลงในโฟลเดอร์ผู้ใช้ ต้องมี Node.js ไม่ต้องใช้สิทธิ์ผู้ดูแล",
  },
  opencode: {
    installing: "กำลังติดตั้ง OpenCode…",
    installAndConnect: "ติดตั้ง OpenCode",
    connect: "ติดตั้ง OpenCode",
    installNote: "ติดตั้ง OpenCode CLI อย่างเป็นทางการจาก npm ลงในโฟลเดอร์ผู้ใช้ จึงต้องมี Node.js",
  },
  recheck: "ตรวจสอบอีกครั้ง",
};

export default setup;
