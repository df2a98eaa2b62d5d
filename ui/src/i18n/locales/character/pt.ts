import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {};

export default character;
