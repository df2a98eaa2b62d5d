import type { Shape } from "../../translate";
import type en from "./en";

const weekday: Shape<typeof en> = {
  sun: "Min",
  mon: "Sen",
  tue: "Sel",
  wed: "Rab",
  thu: "Kam",
  fri: "Jum",
  sat: "Sab",
};

export default weekday;
