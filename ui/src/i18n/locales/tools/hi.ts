import type { Shape } from "../../translate";
import type en from "./en";

const tools: Shape<typeof en> = {};

export default tools;
