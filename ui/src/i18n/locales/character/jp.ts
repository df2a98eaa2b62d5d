import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "ロボット",
  teal: "カメ",
  amber: "キツネ",
  violet: "タコ",
  emerald: "新芽",
  rose: "ウサギ",
  slate: "クジラ",
  sky: "雲",
};

export default character;
