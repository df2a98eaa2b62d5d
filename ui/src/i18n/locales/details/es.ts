import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {};

export default details;
