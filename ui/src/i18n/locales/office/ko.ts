import type { Shape } from "../../translate";
import type en from "./en";

const office: Shape<typeof en> = {
  openFull: "오피스 열기",
};

export default office;
