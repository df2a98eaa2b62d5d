import type { Shape } from "../../translate";
import type en from "./en";

const office: Shape<typeof en> = {
  openFull: "অফিস খুলুন",
};

export default office;
