import type { Shape } from "../../translate";
import type en from "./en";

const weekday: Shape<typeof en> = {
  sun: "Dom",
  mon: "Lun",
  tue: "Mar",
  wed: "Mié",
  thu: "Jue",
  fri: "Vie",
  sat: "Sáb",
};

export default weekday;
