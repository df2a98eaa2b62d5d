import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {};

export default mode;
