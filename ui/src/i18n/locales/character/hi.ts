import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "रोबोट",
  teal: "कछुआ",
  amber: "लोमड़ी",
  violet: "ऑक्टोपस",
  emerald: "अंकुर",
  rose: "खरगोश",
  slate: "व्हेल",
  sky: "बादल",
};

export default character;
