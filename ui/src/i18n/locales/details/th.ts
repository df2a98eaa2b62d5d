import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "กำลังทำงาน",
  order: "ลำดับการเรียก",
  answering: "กำลังตอบ",
  skipped: "ข้ามไป",
  files: "ไฟล์ที่เปลี่ยน",
  noFiles: "ยังไม่มีไฟล์ที่เปลี่ยน",
  credits: "เครดิตของเซสชันนี้",
  balance: "เครดิตที่ใช้ · เหลือ {{balance}}",
  noUsage: "ยังไม่ได้ใช้อะไร",
};

export default details;
