import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "ถามก่อนแก้ไข",
  ask_hint: "การแก้ไขไฟล์และคำสั่งจะรอการอนุมัติจากคุณ",
  ask_short: "ถามก่อน",
  acceptEdits: "แก้ไขไฟล์อัตโนมัติ",
  acceptEdits_hint: "แก้ไขได้เลย คำสั่งรอการอนุมัติ",
  acceptEdits_short: "แก้ไขไฟล์อัตโนมัติ",
  auto: "ทำทุกอย่างอัตโนมัติ",
  auto_hint: "แก้ไขและรันคำสั่งได้เลย คำสั่งที่อันตรายยังคงถาม",
  auto_short: "อัตโนมัติเต็มรูปแบบ",
};

export default mode;
