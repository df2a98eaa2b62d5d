import type { Shape } from "../../translate";
import type en from "./en";

const office: Shape<typeof en> = {
  openFull: "அலுவலகத்தைத் திற",
};

export default office;
