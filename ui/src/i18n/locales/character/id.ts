import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "Robot",
  teal: "Kura-kura",
  amber: "Rubah",
  violet: "Gurita",
  emerald: "Tunas",
  rose: "Kelinci",
  slate: "Paus",
  sky: "Awan",
};

export default character;
