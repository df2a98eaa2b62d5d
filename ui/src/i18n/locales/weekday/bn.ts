import type { Shape } from "../../translate";
import type en from "./en";

const weekday: Shape<typeof en> = {
  sun: "রবি",
  mon: "সোম",
  tue: "মঙ্গল",
  wed: "বুধ",
  thu: "বৃহঃ",
  fri: "শুক্র",
  sat: "শনি",
};

export default weekday;
