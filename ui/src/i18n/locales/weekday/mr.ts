import type { Shape } from "../../translate";
import type en from "./en";

const weekday: Shape<typeof en> = {
  sun: "रवि",
  mon: "सोम",
  tue: "मंगळ",
  wed: "बुध",
  thu: "गुरु",
  fri: "शुक्र",
  sat: "शनि",
};

export default weekday;
