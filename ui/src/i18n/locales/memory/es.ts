import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "Memoria",
  intro: "Lo que Vantrel recuerda entre conversaciones. El agente lo amplía por su cuenta; puedes editar o eliminar cualquier cosa.",
  autoReflect: "Aprender después de las tareas",
  autoReflectHint: "Tras una tarea que usó varias herramientas, un modelo pequeño la repasa y guarda en la memoria los datos duraderos y, como nueva habilidad, los pasos repetibles. Usa un poco de crédito de Quorvane o tu clave de Anthropic.",
  user: "Sobre ti",
  notes: "Notas",
  userPlaceholder: "p. ej., prefiero respuestas breves y unidades métricas",
  notesPlaceholder: "p. ej., la web de la tienda se publica desde la rama main con make deploy",
  add: "Añadir",
  edit: "Editar",
  delete: "Eliminar",
  save: "Guardar",
  cancel: "Cancelar",
  empty: "Nada todavía",
  soulTitle: "Personalidad",
  soulIntro: "Cómo habla y trabaja el agente. Se añade a cada conversación.",
  saved: "Guardado",
};

export default memory;
