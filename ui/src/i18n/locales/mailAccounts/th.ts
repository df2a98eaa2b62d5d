import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "อีเมลและปฏิทิน",
  intro: "เชื่อมต่อ Gmail หรือ Outlook ได้ในคลิกเดียวแทนการใช้รหัสผ่านแอป จากนั้นเอเจนต์จะอ่านกล่องจดหมาย บันทึกฉบับร่างคำตอบ และดูปฏิทินของคุณได้ โดยจะไม่ส่งหรือลบอีเมลเองเลย",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "เชื่อมต่อ Google", microsoft: "เชื่อมต่อ Microsoft" },
  remove: "ยกเลิกการเชื่อมต่อ",
  removeConfirm: "ยกเลิกการเชื่อมต่อ {{email}} ใช่ไหม บอตและชุดงานที่ใช้บัญชีนี้จะหยุดจนกว่าคุณจะเชื่อมต่ออีกครั้ง",
  connected: "เชื่อมต่อ {{email}} แล้ว",
  unavailable: "ปุ่มนี้ยังไม่พร้อมใช้งานในรุ่นนี้",
  privacy: "ข้อมูลการลงชื่อเข้าใช้อยู่ในพวงกุญแจของระบบ อีเมลถูกอ่านบนคอมพิวเตอร์นี้และไม่ถูกเก็บบนเซิร์ฟเวอร์ของ Quorvane",
};

export default mailAccounts;
