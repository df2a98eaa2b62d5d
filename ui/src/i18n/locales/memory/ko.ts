import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {};

export default memory;
