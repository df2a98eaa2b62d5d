import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {};

export default engine;
