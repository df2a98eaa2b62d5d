import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "สั่งจากโทรศัพท์",
  intro: "ส่งงานมาที่คอมพิวเตอร์เครื่องนี้ขณะอยู่ข้างนอก และอนุมัติขั้นตอนที่เสี่ยงจากโทรศัพท์",
  messengerTitle: "จากแอปแชต",
  messengerBody: "ส่งข้อความถึงบอต Telegram (หรือ Discord, Slack, Signal, อีเมล) บอตทำงานบนคอมพิวเตอร์เครื่องนี้และเซิร์ฟเวอร์ Quorvane ไม่เกี่ยวข้อง",
  connectTelegram: "เชื่อมต่อ Telegram",
  webTitle: "จากเบราว์เซอร์ใดก็ได้",
  webBody: "เปิดหน้าเอเจนต์ของบัญชี Quorvane บนโทรศัพท์ แล้วส่งคำสั่งถึงเอเจนต์บนคอมพิวเตอร์เครื่องนี้",
  relayNotice: "คำสั่งและคำตอบผ่านเว็บจะส่งต่อผ่านเซิร์ฟเวอร์ Quorvane และเก็บไว้ 30 วัน บอตแชตไม่ใช้การส่งต่อนี้",
  approveTitle: "อนุมัติจากโทรศัพท์",
  approveBody: "เมื่อเอเจนต์ต้องการรันคำสั่งหรือลบไฟล์ คุณจะได้รับคำขอในที่ที่คุณถาม",
  approveNote: "ตอบ /approve หรือ /deny ในแอปแชต หรืออนุญาตคำขอในหน้าเอเจนต์ของบัญชีคุณ",
};

export default phone;
