import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {};

export default running;
