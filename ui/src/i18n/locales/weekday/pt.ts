import type { Shape } from "../../translate";
import type en from "./en";

const weekday: Shape<typeof en> = {
  sun: "Dom",
  mon: "Seg",
  tue: "Ter",
  wed: "Qua",
  thu: "Qui",
  fri: "Sex",
  sat: "Sáb",
};

export default weekday;
