import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "রোবট",
  teal: "কচ্ছপ",
  amber: "শিয়াল",
  violet: "অক্টোপাস",
  emerald: "অঙ্কুর",
  rose: "খরগোশ",
  slate: "তিমি",
  sky: "মেঘ",
};

export default character;
