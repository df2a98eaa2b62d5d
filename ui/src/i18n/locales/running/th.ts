import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "กำลังทำงาน {{n}}",
  chipDone: "เสร็จแล้ว {{n}}",
  title: "กำลังทำงาน",
  close: "ปิด",
  empty: "ไม่มีงานที่กำลังทำ",
  turns: "กำลังตอบ",
  procs: "โปรเซสเบื้องหลัง",
  cliNote: "โปรเซสที่ Claude Code หรือ Codex เริ่มด้วยเครื่องมือเชลล์ของตัวเองจะไม่แสดงที่นี่",
  open: "เปิดบทสนทนานี้",
  untitled: "ไม่มีชื่อ",
  tool: "กำลังรัน {{tool}} · {{time}}",
  stalled: "ไม่มีการตอบสนองมา {{time}}",
  thinking: "กำลังรอโมเดล",
  approval: "กำลังรอการอนุมัติจากคุณ",
  unknown: "กำลังทำงาน",
  elapsed: "ทำงานมา {{time}}",
  lastActivity: "กิจกรรมล่าสุด {{time}} ที่แล้ว",
  stopTurn: "หยุด",
  procRunning: "กำลังทำงาน · {{time}}",
  procExited: "จบด้วยรหัส {{code}} · {{time}} ที่แล้ว",
  stopProc: "หยุด",
  dismiss: "นำออกจากรายการ",
  loading: "กำลังโหลด…",
  noOutput: "ยังไม่มีผลลัพธ์",
};

export default running;
