import type { Shape } from "../../translate";
import type en from "./en";

const weekday: Shape<typeof en> = {
  sun: "อา.",
  mon: "จ.",
  tue: "อ.",
  wed: "พ.",
  thu: "พฤ.",
  fri: "ศ.",
  sat: "ส.",
};

export default weekday;
