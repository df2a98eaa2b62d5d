import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "หุ่นยนต์",
  teal: "เต่า",
  amber: "จิ้งจอก",
  violet: "ปลาหมึก",
  emerald: "ต้นอ่อน",
  rose: "กระต่าย",
  slate: "วาฬ",
  sky: "ก้อนเมฆ",
};

export default character;
