import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {};

export default origin;
