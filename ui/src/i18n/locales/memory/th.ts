import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "ความจำ",
  intro: "สิ่งที่ Vantrel จำไว้ข้ามบทสนทนา เอเจนต์เพิ่มเองได้ และคุณแก้ไขหรือลบรายการใดก็ได้",
  autoReflect: "เรียนรู้หลังทำงานเสร็จ",
  autoReflectHint: "หลังงานที่ใช้เครื่องมือหลายอย่าง โมเดลขนาดเล็กจะทบทวนงานนั้น แล้วบันทึกข้อเท็จจริงที่ใช้ได้นานลงในความจำ และบันทึกขั้นตอนที่ทำซ้ำได้เป็นสกิลใหม่ ใช้เครดิต Quorvane หรือคีย์ Anthropic ของคุณเล็กน้อย",
  user: "เกี่ยวกับคุณ",
  notes: "บันทึก",
  userPlaceholder: "เช่น ฉันชอบคำตอบสั้น ๆ และหน่วยเมตริก",
  notesPlaceholder: "เช่น เว็บร้านค้า deploy จาก branch main ด้วย make deploy",
  add: "เพิ่ม",
  edit: "แก้ไข",
  delete: "ลบ",
  save: "บันทึก",
  cancel: "ยกเลิก",
  empty: "ยังไม่มีรายการ",
  soulTitle: "บุคลิกภาพ",
  soulIntro: "วิธีที่เอเจนต์พูดและทำงาน จะถูกเพิ่มในทุกบทสนทนา",
  saved: "บันทึกแล้ว",
};

export default memory;
