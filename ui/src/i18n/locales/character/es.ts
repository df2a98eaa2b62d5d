import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "Robot",
  teal: "Tortuga",
  amber: "Zorro",
  violet: "Pulpo",
  emerald: "Brote",
  rose: "Conejo",
  slate: "Ballena",
  sky: "Nube",
};

export default character;
