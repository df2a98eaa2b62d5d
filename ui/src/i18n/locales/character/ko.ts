import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "로봇",
  teal: "거북이",
  amber: "여우",
  violet: "문어",
  emerald: "새싹",
  rose: "토끼",
  slate: "고래",
  sky: "구름",
};

export default character;
