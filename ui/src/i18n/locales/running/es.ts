import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}} en curso",
  chipDone: "{{n}} terminados",
  title: "En curso",
  close: "Cerrar",
  empty: "No hay nada en curso.",
  turns: "Respondiendo",
  procs: "Procesos en segundo plano",
  cliNote: "Los procesos que Claude Code o Codex inician con sus propias herramientas de shell no aparecen aquí.",
  open: "Abrir esta conversación",
  untitled: "Sin título",
  tool: "Ejecutando {{tool}} · {{time}}",
  stalled: "Sin respuesta desde hace {{time}}",
  thinking: "Esperando al modelo",
  approval: "Esperando tu aprobación",
  unknown: "Trabajando",
  elapsed: "En curso desde hace {{time}}",
  lastActivity: "última actividad hace {{time}}",
  stopTurn: "Detener",
  procRunning: "En curso · {{time}}",
  procExited: "Terminó con el código {{code}} · hace {{time}}",
  stopProc: "Detener",
  dismiss: "Quitar de la lista",
  loading: "Cargando…",
  noOutput: "Todavía no hay salida.",
};

export default running;
