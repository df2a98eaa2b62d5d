import type { Shape } from "../../translate";
import type en from "./en";

const office: Shape<typeof en> = {
  openFull: "Ouvrir le bureau",
};

export default office;
