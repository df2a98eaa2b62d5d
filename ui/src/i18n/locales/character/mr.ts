import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "रोबोट",
  teal: "कासव",
  amber: "कोल्हा",
  violet: "ऑक्टोपस",
  emerald: "अंकुर",
  rose: "ससा",
  slate: "देवमासा",
  sky: "ढग",
};

export default character;
