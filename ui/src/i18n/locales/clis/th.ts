import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "การสมัครใช้ Claude (Claude Code)",
  claudeBody: "ติดตั้ง Claude Code แล้วรัน `claude` หนึ่งครั้งในเทอร์มินัลเพื่อลงชื่อเข้าใช้ด้วยแพ็กเกจ Claude จากนั้น Vantrel จะรันให้คุณ",
  codexTitle: "การสมัครใช้ Codex (Codex CLI)",
  codexBody: "ติดตั้ง Codex CLI แล้วรัน `codex login` หนึ่งครั้งเพื่อลงชื่อเข้าใช้ด้วย ChatGPT",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "ติดตั้ง OpenCode CLI ซึ่งตอบได้ทันทีด้วยโมเดลฟรีของ OpenCode Zen หากต้องการใช้ผู้ให้บริการของคุณเอง (Anthropic, OpenAI, Z.AI และอื่น ๆ) ให้รัน `opencode auth login` ในเทอร์มินัล",
  installed: "ติดตั้งแล้ว {{version}}",
  notFound: "ไม่พบ",
  signedIn: "ลงชื่อเข้าใช้แล้ว",
  installGuide: "คู่มือการติดตั้ง",
  accounts: {
    title: "บัญชีและลำดับความสำคัญ",
    intro: "เพิ่มบัญชีสำหรับ CLI นี้ เอเจนต์จะใช้จากบนลงล่าง และเมื่อบัญชีหนึ่งถึงขีดจำกัดการใช้งาน จะตอบต่อด้วยบัญชีถัดไป",
    defaultName: "บัญชีเริ่มต้น",
    nextUp: "คำตอบถัดไปใช้ \"{{name}}\"",
    noneUsable: "ตอนนี้ไม่มีบัญชีที่ตอบได้ ลงชื่อเข้าใช้หรือเปิดบัญชี",
    labelPlaceholder: "ชื่อบัญชี (เช่น งาน)",
    active: "กำลังใช้",
    defaultBadge: "การลงชื่อเข้าใช้ปกติของคุณ",
    limitedUntil: "ถึงขีดจำกัดจนถึง {{time}}",
    skippedUntil: "ลงชื่อเข้าใช้ไม่สำเร็จ ข้ามจนถึง {{time}}",
    retry: "ลองอีกครั้ง",
    useNow: "ใช้บัญชีนี้",
    enabled: "ใช้บัญชีนี้",
    moveUp: "เลื่อนขึ้น",
    moveDown: "เลื่อนลง",
    signIn: "ลงชื่อเข้าใช้บัญชีนี้",
    add: "เพิ่มบัญชี",
    removeConfirm: "ลบ \"{{name}}\" ไหม การลงชื่อเข้าใช้บนคอมพิวเตอร์นี้จะถูกลบด้วย",
    note: "เพิ่มเฉพาะบัญชีของคุณเอง ผู้ให้บริการแต่ละรายมีกฎเรื่องการใช้หลายบัญชีต่างกัน โปรดตรวจสอบข้อกำหนด",
  },
};

export default clis;
