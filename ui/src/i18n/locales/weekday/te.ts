import type { Shape } from "../../translate";
import type en from "./en";

const weekday: Shape<typeof en> = {
  sun: "ఆది",
  mon: "సోమ",
  tue: "మంగళ",
  wed: "బుధ",
  thu: "గురు",
  fri: "శుక్ర",
  sat: "శని",
};

export default weekday;
