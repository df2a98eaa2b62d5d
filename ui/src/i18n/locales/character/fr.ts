import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "Robot",
  teal: "Tortue",
  amber: "Renard",
  violet: "Pieuvre",
  emerald: "Pousse",
  rose: "Lapin",
  slate: "Baleine",
  sky: "Nuage",
};

export default character;
