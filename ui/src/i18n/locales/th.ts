import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/th";
import running from "./running/th";
import details from "./details/th";
import origin from "./origin/th";
import agents from "./agents/th";
import character from "./character/th";
import engine from "./engine/th";
import mode from "./mode/th";
import memory from "./memory/th";
import skills from "./skills/th";
import settings from "./settings/th";
import provider from "./provider/th";
import tools from "./tools/th";
import mcp from "./mcp/th";
import schedules from "./schedules/th";
import weekday from "./weekday/th";
import setup from "./setup/th";
import signin from "./signin/th";
import clis from "./clis/th";
import office from "./office/th";
import kits from "./kits/th";
import weekly from "./weekly/th";
import welcome from "./welcome/th";
import monitor from "./monitor/th";
import bots from "./bots/th";
import messengers from "./messengers/th";
import phone from "./phone/th";
import mailAccounts from "./mailAccounts/th";
import cloud from "./cloud/th";
import remote from "./remote/th";

const th: Shape<English> = {
  app: { name: "Vantrel", tagline: "เอเจนต์ส่วนตัวบนคอมพิวเตอร์ของคุณเอง" },
  nav: {
    menu: "เมนู",
    chat: "แชต",
    office: "ออฟฟิศ",
    memory: "ความจำ",
    kits: "ชุดเครื่องมือ",
    skills: "ทักษะ",
    schedules: "กำหนดการ",
    bots: "บอต",
    cloud: "คลาวด์",
    settings: "การตั้งค่า",
    agent: "เอเจนต์",
    running: "กำลังทำงาน",
    account: "บัญชี",
    sessions: "บทสนทนา",
    today: "วันนี้",
    yesterday: "เมื่อวาน",
    week: "7 วันที่ผ่านมา",
    older: "เก่ากว่า",
    noSessions: "ยังไม่มีบทสนทนา",
    noResults: "ไม่พบรายการที่ตรงกัน",
    botsRunning: "บอต {{names}} กำลังทำงาน",
    creditsShort: "{{credits}} เครดิต",
    agents: "เอเจนต์",
    addAgent: "เพิ่ม",
    newSession: "เซสชันใหม่",
    search: "ค้นหาบทสนทนา",
    delete: "ลบบทสนทนา",
    deleteConfirm: "ลบบทสนทนานี้หรือไม่ การกระทำนี้ย้อนกลับไม่ได้",
  },
  account: {
    ...signin,
    signIn: "ลงชื่อเข้าใช้",
    expired: "เซสชัน Quorvane ของคุณหมดอายุแล้ว ลงชื่อเข้าใช้อีกครั้งเพื่อใช้เครดิต",
    browserDoneTitle: "ลงชื่อเข้าใช้แล้ว",
    browserDoneBody: "คุณปิดแท็บนี้แล้วกลับไปที่ Vantrel ได้เลย",
    browserErrorTitle: "ลงชื่อเข้าใช้ไม่สำเร็จ",
    browserErrorBody: "กลับไปที่ Vantrel แล้วลองอีกครั้ง",
    signInUnavailable: "การลงชื่อเข้าใช้ยังไม่พร้อมใช้งานในรุ่นนี้",
    cancel: "ยกเลิก",
  },
  update: {
    checkFailed: "ตรวจหาอัปเดตไม่ได้",
    off: "บิลด์นี้ปิดการอัปเดตไว้ เวอร์ชันใหม่มาจากที่ที่คุณได้ Vantrel ชุดนี้มา",
    packaged: "Vantrel อัปเดตตัวเองที่นี่ไม่ได้ ติดตั้งเวอร์ชันใหม่ด้วยวิธีเดียวกับที่ติดตั้งเวอร์ชันนี้ เช่น ใช้ตัวจัดการแพ็กเกจ",
    upToDate: "คุณใช้รุ่นล่าสุดอยู่แล้ว",
    failed: "ติดตั้งอัปเดตไม่ได้ ลองอีกครั้งหรือดาวน์โหลดจากเว็บไซต์ของ Vantrel",
    downloading: "กำลังดาวน์โหลด… {{percent}}%",
    available: "มีเวอร์ชัน {{version}} แล้ว",
    installing: "กำลังติดตั้ง แอปจะเริ่มใหม่",
    hint: "งานที่กำลังทำงานจะหยุดระหว่างที่แอปเริ่มใหม่",
    install: "อัปเดตตอนนี้",
    download: "ดาวน์โหลดอัปเดต",
    checking: "กำลังตรวจสอบ…",
    check: "ตรวจหาอัปเดต",
    downloadFailed: "ดาวน์โหลดไม่สำเร็จ: {{reason}}",
    verifyFailed: "ไฟล์ที่ดาวน์โหลดไม่ตรงกับรุ่นที่เผยแพร่",
  },
  connection: {
    downTitle: "Vantrel ไม่ได้ทำงานอยู่",
    downBody: "เริ่ม Vantrel อีกครั้งที่เดิมที่คุณเคยเริ่ม แล้วเปิดที่อยู่ใหม่ที่แสดงขึ้นในแท็บใหม่ สิ่งที่คุณพิมพ์ไว้อยู่เฉพาะในแท็บนี้ คัดลอกสิ่งที่ต้องการจากที่นี่ไปยังแท็บใหม่",
    down: "Vantrel ไม่ได้ทำงานอยู่ เริ่มอีกครั้ง แล้วเปิดที่อยู่ใหม่ที่แสดงขึ้น",
    restartingTitle: "Vantrel กำลังเริ่มใหม่เพื่อให้อัปเดตเสร็จ",
    restartingBody: "จะมีที่อยู่ใหม่แสดงขึ้นที่ที่เริ่ม Vantrel ไว้ เปิดที่อยู่นั้นเพื่อใช้งานต่อ",
    replacedTitle: "Vantrel ถูกเริ่มขึ้นใหม่แล้ว",
    updatedTitle: "Vantrel เริ่มใหม่ด้วยเวอร์ชันใหม่แล้ว",
    replacedBody: "แท็บนี้เป็นของการเริ่มครั้งก่อน มีที่อยู่ใหม่แสดงขึ้นที่ที่เริ่ม Vantrel ไว้ ให้เปิดที่อยู่นั้น",
    replaced: "Vantrel ถูกเริ่มขึ้นใหม่แล้ว เปิดที่อยู่ใหม่ที่แสดงขึ้นที่ที่เริ่มไว้",
    stalledTitle: "Vantrel ไม่ตอบสนองแท็บนี้",
    stalledBody: "คำขอของแท็บนี้กำลังรออยู่และยังไม่มีคำตอบ หากเปิดแท็บ Vantrel ไว้หลายแท็บในเบราว์เซอร์นี้ ให้ปิดบางแท็บ แท็บนี้จะทำงานต่อเองเมื่อ Vantrel ตอบ",
  },
  tab: {
    tooLarge: "{{name}} ใหญ่กว่า {{mb}} MB",
    folderTitle: "เลือกโฟลเดอร์",
    folderBody: "พิมพ์เส้นทางของโฟลเดอร์บนคอมพิวเตอร์ที่ Vantrel ทำงานอยู่",
    folderPlaceholder: "/home/you/project",
    folderChoose: "ใช้โฟลเดอร์นี้",
    folderNotAbsolute: "พิมพ์เส้นทางเต็มที่ขึ้นต้นด้วย / (หรือ ~ สำหรับโฟลเดอร์หลักของคุณ)",
    folderNotFound: "ไม่มีโฟลเดอร์ที่ {{path}}",
    notAFolder: "{{path}} เป็นไฟล์ ไม่ใช่โฟลเดอร์",
    pageBlocked: "เบราว์เซอร์ไม่ให้เปิดหน้าเว็บหนึ่ง",
    openPage: "เปิด {{host}}",
    openFolderFailed: "เปิดโฟลเดอร์ที่นี่ไม่ได้ โฟลเดอร์อยู่ที่ {{path}} บนคอมพิวเตอร์ที่ Vantrel ทำงานอยู่",
  },
  computer: { operating: "เอเจนต์กำลังควบคุม", stop: "หยุด" },
  common: {
    close: "ปิด",
    confirm: "ยืนยัน",
    loading: "กำลังโหลด…",
    optional: "ไม่บังคับ",
    notAvailable: "ยังไม่พร้อมใช้งาน",
    notAvailableHint: "ส่วนนี้ของ Vantrel ยังไม่รวมอยู่ในรุ่นนี้",
  },
  errors: {
    BUSY: "บทสนทนานี้ยังทำงานอยู่",
    NOT_SIGNED_IN: "ลงชื่อเข้าใช้ Quorvane ก่อน",
    SIGN_IN_REQUIRED: "ลงชื่อเข้าใช้ Quorvane เพื่อใช้ส่วนนี้",
    INVALID_CREDENTIALS: "อีเมลหรือรหัสผ่านไม่ถูกต้อง",
    INSUFFICIENT_TOKENS: "เครดิต Quorvane ไม่พอ",
    TOKEN_CHECK_UNAVAILABLE: "ตรวจสอบเครดิตของคุณไม่ได้ ลองอีกครั้งในอีกสักครู่",
    CLAUDE_NOT_INSTALLED: "ยังไม่ได้ติดตั้ง Claude Code ดูที่ การตั้งค่า > เอนจิน",
    CODEX_NOT_INSTALLED: "ยังไม่ได้ติดตั้ง Codex CLI ดูที่ การตั้งค่า > เอนจิน",
    API_KEY_REQUIRED: "เพิ่มคีย์ API ที่ การตั้งค่า > เอนจิน",
    MODEL_REQUIRED: "ตั้งชื่อโมเดลที่ การตั้งค่า > เอนจิน",
    INVALID_API_KEY: "คีย์ API ถูกปฏิเสธ",
    NETWORK_ERROR: "เครือข่ายขัดข้อง ตรวจสอบการเชื่อมต่อของคุณ",
    INVALID_BOT_TOKEN: "โทเคนบอตนั้นใช้ไม่ได้",
    KEYCHAIN_UNAVAILABLE: "บันทึกลงพวงกุญแจของระบบไม่ได้",
    SIGN_IN_CANCELLED: "ยกเลิกการลงชื่อเข้าใช้แล้ว",
    SIGN_IN_TIMEOUT: "การลงชื่อเข้าใช้ใช้เวลานานเกินไป",
    CONNECTOR_EXPIRED: "การเชื่อมต่อ Quorvane หมดอายุแล้ว เชื่อมต่ออีกครั้งในการตั้งค่า",
    VALIDATION_ERROR: "ตรวจสอบค่าที่ระบุไว้",
    CLI_AUTH:
      "Claude Code ยังไม่ได้ลงชื่อเข้าใช้ เปิดเทอร์มินัล รัน `claude` แล้วลงชื่อเข้าใช้ด้วยแพ็กเกจ Claude ของคุณ",
    CODEX_AUTH: "Codex ยังไม่ได้ลงชื่อเข้าใช้ เปิดเทอร์มินัลแล้วรัน `codex login`",
    CLI_FAILED: "เอนจินหยุดทำงานเพราะข้อผิดพลาด ดูรายละเอียดด้านล่าง",
    MCP_SERVER_FAILED: "ติดต่อเซิร์ฟเวอร์ MCP ไม่ได้",
    LOCAL_SERVER_DOWN: "เซิร์ฟเวอร์โมเดลในเครื่องไม่ได้ทำงาน เปิดแอปแล้วลองอีกครั้ง",
    NO_AGENT: "สร้างเอเจนต์ก่อน",
    NO_ENGINE: "เอเจนต์นี้ไม่มีเอนจิน เพิ่มได้ในการตั้งค่าของเอเจนต์",
    NO_ENGINE_READY: "ไม่มีเอนจินใดของเอเจนต์นี้ตอบได้ ตรวจสอบลำดับความสำคัญของเอนจิน",
    CLI_LIMIT:
      "บัญชีนี้ใช้งานถึงขีดจำกัดแล้ว เพิ่มบัญชีอื่นที่ การตั้งค่า > เอนจิน เพื่อทำงานต่อโดยอัตโนมัติ",
    NO_CLI_ACCOUNT:
      "ทุกบัญชีของ CLI นี้ปิดอยู่หรือยังไม่ได้ลงชื่อเข้าใช้ ตรวจสอบ การตั้งค่า > เอนจิน",
    TOO_MANY_ACCOUNTS: "เพิ่มได้สูงสุด 10 บัญชีต่อ CLI",
    STEP_LIMIT: 'หยุดหลังจาก 40 ขั้นตอนโดยยังไม่เสร็จ ส่ง "continue" เพื่อทำต่อ',
    USER_INTERRUPTED: "คุณหยุดเอเจนต์ที่กำลังควบคุมคอมพิวเตอร์แล้ว",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default th;
