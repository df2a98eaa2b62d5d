import type { Shape } from "../../translate";
import type en from "./en";

const agents: Shape<typeof en> = {};

export default agents;
