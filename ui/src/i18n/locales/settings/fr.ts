import type { Shape } from "../../translate";
import type en from "./en";

const settings: Shape<typeof en> = {};

export default settings;
