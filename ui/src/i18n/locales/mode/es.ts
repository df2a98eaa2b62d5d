import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "Preguntar antes de editar",
  ask_hint: "Las ediciones de archivos y los comandos esperan tu aprobación",
  ask_short: "Preguntar primero",
  acceptEdits: "Editar archivos automáticamente",
  acceptEdits_hint: "Las ediciones se aplican; los comandos esperan aprobación",
  acceptEdits_short: "Editar archivos solo",
  auto: "Ejecutar todo automáticamente",
  auto_hint: "Ediciones y comandos se ejecutan; los comandos destructivos siguen preguntando",
  auto_short: "Totalmente automático",
};

export default mode;
