import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "บทสนทนาใหม่",
  emptyTitle: "เริ่มบทสนทนา",
  approvalExpired: "คำขอนั้นไม่ได้รออยู่แล้ว",
  filesRestored: "กู้คืนไฟล์ {{count}} ไฟล์แล้ว",
  filesSkipped:
    "ปล่อยไฟล์ {{count}} ไฟล์ไว้ตามเดิมเพราะมีการเปลี่ยนแปลงภายหลังหรือกู้คืนไม่ได้: {{names}}",
  forkTitle: "{{title}} (แยก)",
};

export default chat;
