import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "การลงชื่อเข้าใช้เป็นทางเลือก จะปลดล็อกเครดิต Quorvane และบริการ Quorvane (เอกสาร ที่เก็บข้อมูล สไลด์ รูปภาพ Velm และอื่นๆ) เป็นเครื่องมือ ส่วนอื่นทั้งหมดใช้ได้โดยไม่ต้องมีบัญชี",
  waitingBrowser: "ลงชื่อเข้าใช้ให้เสร็จในเบราว์เซอร์ของคุณ…",
  cancel: "ยกเลิก",
  google: "ดำเนินการต่อด้วย Google",
  apple: "ดำเนินการต่อด้วย Apple",
  or: "หรือ",
  email: "อีเมล",
  password: "รหัสผ่าน",
  createAccount: "สร้างบัญชี",
  forgot: "ลืมรหัสผ่าน?",
  title: "บัญชี Quorvane",
  signedInAs: "ลงชื่อเข้าใช้เป็น {{email}}",
  credits: "{{credits}} เครดิต",
  topUp: "รับเครดิต",
  signOut: "ออกจากระบบ",
  localNote: "การออกจากระบบจะเก็บบทสนทนา หน่วยความจำ และทักษะของคุณไว้ในคอมพิวเตอร์เครื่องนี้",
  connect: "เชื่อมต่อ",
  connector: "บริการ Quorvane",
  connected: "เชื่อมต่อแล้ว · {{count}} เครื่องมือ",
  connectorBody: "ให้เอเจนต์ใช้บริการ Quorvane ของคุณผ่านตัวเชื่อมต่อ MCP อย่างเป็นทางการ การเรียกเครื่องมือแต่ละครั้งใช้เครดิต",
  disconnect: "ยกเลิกการเชื่อมต่อ",
  connecting: "กำลังรอเบราว์เซอร์…",
  useConnector: "ใช้บริการ Quorvane ในการสนทนา",
};

export default signin;
