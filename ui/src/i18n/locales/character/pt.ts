import type { Shape } from "../../translate";
import type en from "./en";

const character: Shape<typeof en> = {
  indigo: "Robô",
  teal: "Tartaruga",
  amber: "Raposa",
  violet: "Polvo",
  emerald: "Broto",
  rose: "Coelho",
  slate: "Baleia",
  sky: "Nuvem",
};

export default character;
