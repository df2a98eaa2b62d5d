import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "สิ่งที่ผู้ช่วยทำในสัปดาห์นี้ ({{from}} ถึง {{to}})",
  done: "เสร็จ {{n}} งาน",
  failed: "ล้มเหลว {{n}}",
  runs: "งานตามกำหนด: {{list}}",
  bots: "คำขอจากแอปแชต: {{n}}",
  remote: "คำสั่งจาก quorvane.kr: {{n}}",
  services: "ที่ใช้: {{list}}",
  footer: "เปิด Vantrel เพื่อดูแต่ละงาน",
  toggle: "รายงานประจำสัปดาห์ \"สิ่งที่ผู้ช่วยทำ\"",
  toggleHint: "ทุกเย็นวันศุกร์ จะส่งสรุปสั้น ๆ ไปยังแอปแชต (หรือการแจ้งเตือน) เมื่อสัปดาห์นั้นมีงานมากพอ",
};

export default weekly;
