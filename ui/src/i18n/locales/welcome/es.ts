import type { Shape } from "../../translate";
import type en from "./en";

const welcome: Shape<typeof en> = {
  title: "¿De qué debería encargarse tu asistente?",
  intro: "Elige un trabajo y se ejecuta según el horario: en este ordenador, en tu correo y calendario, y en los servicios de Quorvane. Puedes cambiarlo o detenerlo cuando quieras.",
  start: "Empezar",
  signInFirst: "Inicia sesión para continuar",
  assistantDescription: "Ejecuta tus kits de trabajo y te responde en tus mensajerías.",
  safetyTitle: "Pregunta antes de cualquier cosa que no se pueda deshacer",
  safetyAsks: "Los comandos de terminal y los borrados esperan tu aprobación, y las ejecuciones mientras no estás omiten esos pasos.",
  safetySecrets: "Nunca escribe contraseñas ni números de tarjeta en páginas web.",
  safetyUndo: "Rebobinar una conversación también restaura los archivos que cambió con sus herramientas de archivos.",
  advancedIntro: "¿Eres desarrollador o quieres usar tu propio Claude Code, Codex, clave de API o modelo local?",
  advanced: "Configurarlo yo",
};

export default welcome;
