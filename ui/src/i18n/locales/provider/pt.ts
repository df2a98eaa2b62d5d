import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {};

export default provider;
