import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "ரோபோ",
  teal: "ஆமை",
  amber: "நரி",
  violet: "ஆக்டோபஸ்",
  emerald: "முளை",
  rose: "முயல்",
  slate: "திமிங்கிலம்",
  sky: "மேகம்",
};

export default character;
