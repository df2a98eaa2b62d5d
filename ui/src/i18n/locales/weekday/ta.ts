import type { Shape } from "../../translate";
import type en from "./en";

const weekday: Shape<typeof en> = {
  sun: "ஞா",
  mon: "தி",
  tue: "செ",
  wed: "பு",
  thu: "வி",
  fri: "வெ",
  sat: "ச",
};

export default weekday;
