import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Suscripción de Claude (Claude Code)",
  claudeBody: "Instala Claude Code y ejecuta `claude` una vez en un terminal para iniciar sesión con tu plan de Claude. Después Vantrel lo ejecuta por ti.",
  codexTitle: "Suscripción de Codex (Codex CLI)",
  codexBody: "Instala Codex CLI y ejecuta `codex login` una vez para iniciar sesión con ChatGPT.",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "Instala OpenCode CLI. Responde enseguida con los modelos gratuitos de OpenCode Zen; para usar tus propios proveedores (Anthropic, OpenAI, Z.AI y más), ejecuta `opencode auth login` en un terminal.",
  installed: "Instalado {{version}}",
  notFound: "No encontrado",
  signedIn: "Sesión iniciada",
  installGuide: "Guía de instalación",
  accounts: {
    title: "Cuentas y prioridad",
    intro: "Añade más cuentas para esta CLI. El agente las usa de arriba abajo y, cuando una llega a su límite de uso, continúa la misma respuesta con la siguiente.",
    defaultName: "Cuenta predeterminada",
    nextUp: "Las próximas respuestas usan «{{name}}».",
    noneUsable: "Ninguna cuenta puede responder ahora. Inicia sesión o activa una cuenta.",
    labelPlaceholder: "Nombre de la cuenta (p. ej., Trabajo)",
    active: "En uso",
    defaultBadge: "Tu inicio de sesión habitual",
    limitedUntil: "Límite hasta las {{time}}",
    skippedUntil: "Falló el inicio de sesión, omitida hasta las {{time}}",
    retry: "Reintentar",
    useNow: "Usar esta cuenta",
    enabled: "Usar esta cuenta",
    moveUp: "Subir",
    moveDown: "Bajar",
    signIn: "Iniciar sesión en esta cuenta",
    add: "Añadir cuenta",
    removeConfirm: "¿Quitar «{{name}}»? También se borra su inicio de sesión en este equipo.",
    note: "Añade solo cuentas tuyas. Cada proveedor tiene sus propias reglas sobre usar varias cuentas, así que revisa sus condiciones.",
  },
};

export default clis;
