import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "రోబో",
  teal: "తాబేలు",
  amber: "నక్క",
  violet: "ఆక్టోపస్",
  emerald: "మొలక",
  rose: "కుందేలు",
  slate: "తిమింగలం",
  sky: "మేఘం",
};

export default character;
