import type { Shape } from "../../translate";
import type en from "./en";

const office: Shape<typeof en> = {
  openFull: "ఆఫీస్ తెరవండి",
};

export default office;
