import type { Shape } from "../../translate";
import type en from "./en";

const skills: Shape<typeof en> = {};

export default skills;
