import type { Shape } from "../../translate";
import type en from "./en";

const office: Shape<typeof en> = {
  openFull: "ऑफ़िस खोलें",
};

export default office;
