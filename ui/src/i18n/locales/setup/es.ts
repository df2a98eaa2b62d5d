import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "Conectado. Ya puedes empezar una conversación.",
  servicesTitle: "Conectar los servicios de Quorvane",
  servicesBody: "Así el agente puede usar los servicios de Quorvane (documentos, almacenamiento, diapositivas, calendario, imágenes de Velm y más). El navegador se abre una vez para aprobarlo.",
  waitingBrowser: "Aprueba el inicio de sesión en tu navegador…",
  openSignIn: "¿No se abrió el navegador? Abre la página de inicio de sesión",
  codeHint: "Si la página muestra un código, pégalo aquí.",
  codePlaceholder: "Código de la página de inicio de sesión",
  submitCode: "Enviar",
  cancel: "Cancelar",
  installNotFound:
    "La instalación terminó, pero la app no encuentra el programa. Pulsa Comprobar de nuevo o indica su ruta en Ajustes.",
  openai: "¿Otro servidor compatible con OpenAI? Indica su dirección y modelo en Ajustes",
  quorvane: { body: "Inicia sesión en Quorvane y paga por uso con créditos. Después, un clic más conecta los servicios de Quorvane." },
  anthropic: { body: "Pega una clave de API de Anthropic Console. Se guarda en el llavero del sistema." },
  claude: {
    installing: "Instalando Claude Code…",
    approveHint: "Inicia sesión con la cuenta de Claude que tiene tu plan Pro o Max y vuelve aquí.",
    installAndConnect: "Instalar e iniciar sesión con Claude",
    connect: "Iniciar sesión con Claude",
    installNote: "Instala el Claude Code oficial desde npm en tu carpeta de usuario. Necesita Node.js; no hacen falta permisos de administrador.",
  },
  codex: {
    installing: "Instalando Codex CLI…",
    approveHint: "Inicia sesión con la cuenta de ChatGPT que tiene tu plan y vuelve aquí.",
    installAndConnect: "Instalar e iniciar sesión con ChatGPT",
    connect: "Iniciar sesión con ChatGPT",
    installNote: "Instala el Codex CLI oficial de OpenAI con npm en tu carpeta de usuario. Necesita Node.js; no hacen falta permisos de administrador.",
  },
  opencode: {
    installing: "Instalando OpenCode…",
    installAndConnect: "Instalar OpenCode",
    connect: "Instalar OpenCode",
    installNote: "Instala el OpenCode CLI oficial desde npm en tu carpeta de usuario, así que necesita Node.js.",
  },
  recheck: "Comprobar de nuevo",
};

export default setup;
