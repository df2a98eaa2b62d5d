import type { Shape } from "../../translate";
import type en from "./en";

const mcp: Shape<typeof en> = {
  title: "Servidores MCP",
  intro: "Añade tus propios servidores MCP. Todos los motores pueden usar sus herramientas: los nativos directamente, Claude Code y Codex mediante sus propios ajustes MCP.",
  add: "Añadir servidor",
  name: "Nombre",
  nameHint: "Minúsculas, dígitos y guiones",
  type: "Tipo",
  http: "Remoto (HTTP)",
  stdio: "Comando local",
  url: "URL del servidor",
  token: "Token Bearer",
  tokenSaved: "Hay un token guardado en el llavero del sistema. Déjalo vacío para conservarlo.",
  optional: "opcional",
  command: "Comando",
  args: "Argumentos",
  argsHint: "Separa con espacios; pon entre comillas dobles las rutas con espacios",
  stdioWarning: "Los comandos locales se ejecutan en este equipo con tus permisos. Añade solo servidores de confianza.",
  empty: "Aún no hay servidores MCP.",
  test: "Probar",
  testOk: "Conectado · {{count}} herramientas",
  enabled: "Activado",
  delete: "Eliminar servidor",
  deleteConfirm: "¿Eliminar el servidor MCP «{{name}}»?",
  permissionNote: "En el modo «Preguntar antes de editar» cada llamada a una herramienta MCP necesita aprobación; Claude Code las rechaza en ese modo.",
  save: "Guardar",
};

export default mcp;
