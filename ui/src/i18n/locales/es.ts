import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/es";
import running from "./running/es";
import details from "./details/es";
import origin from "./origin/es";
import agents from "./agents/es";
import character from "./character/es";
import engine from "./engine/es";
import mode from "./mode/es";
import memory from "./memory/es";
import skills from "./skills/es";
import settings from "./settings/es";
import provider from "./provider/es";
import tools from "./tools/es";
import mcp from "./mcp/es";
import schedules from "./schedules/es";
import weekday from "./weekday/es";
import setup from "./setup/es";
import signin from "./signin/es";
import clis from "./clis/es";
import office from "./office/es";
import kits from "./kits/es";
import weekly from "./weekly/es";
import welcome from "./welcome/es";
import monitor from "./monitor/es";
import bots from "./bots/es";
import messengers from "./messengers/es";
import phone from "./phone/es";
import mailAccounts from "./mailAccounts/es";
import cloud from "./cloud/es";
import remote from "./remote/es";

const es: Shape<English> = {
  app: { name: "Vantrel", tagline: "Agentes personales en tu propio ordenador" },
  nav: {
    menu: "Menú",
    chat: "Chat",
    office: "Oficina",
    memory: "Memoria",
    kits: "Kits",
    skills: "Habilidades",
    schedules: "Programaciones",
    bots: "Bots",
    cloud: "Nube",
    settings: "Ajustes",
    agent: "Agente",
    running: "En marcha",
    account: "Cuenta",
    sessions: "Conversaciones",
    today: "Hoy",
    yesterday: "Ayer",
    week: "Últimos 7 días",
    older: "Anteriores",
    noSessions: "Aún no hay conversaciones",
    noResults: "Sin coincidencias",
    botsRunning: "Bot de {{names}} en marcha",
    creditsShort: "{{credits}} cr",
    agents: "Agentes",
    addAgent: "Añadir",
    newSession: "Nueva sesión",
    search: "Buscar conversaciones",
    delete: "Eliminar conversación",
    deleteConfirm: "¿Eliminar esta conversación? No se puede deshacer.",
  },
  account: {
    ...signin,
    signIn: "Iniciar sesión",
    expired: "Tu sesión de Quorvane ha caducado. Vuelve a iniciar sesión para usar créditos.",
    browserDoneTitle: "Sesión iniciada",
    browserDoneBody: "Puedes cerrar esta pestaña y volver a Vantrel.",
    browserErrorTitle: "No se pudo iniciar sesión",
    browserErrorBody: "Vuelve a Vantrel e inténtalo de nuevo.",
    signInUnavailable: "Iniciar sesión aún no está disponible en esta versión.",
    cancel: "Cancelar",
  },
  update: {
    checkFailed: "No se pudo buscar actualizaciones.",
    off: "Las actualizaciones están desactivadas en esta versión. Las nuevas versiones llegan de donde obtuviste esta copia de Vantrel.",
    packaged: "Vantrel no puede actualizarse solo aquí. Instala la nueva versión como instalaste esta, por ejemplo con tu gestor de paquetes.",
    upToDate: "Tienes la última versión.",
    failed:
      "No se pudo instalar la actualización. Inténtalo de nuevo o descárgala desde el sitio web de Vantrel.",
    downloading: "Descargando… {{percent}}%",
    available: "La versión {{version}} está disponible",
    installing: "Instalando. La app se reiniciará.",
    hint: "Las tareas en curso se detienen mientras la app se reinicia.",
    install: "Actualizar ahora",
    download: "Descargar actualización",
    checking: "Comprobando…",
    check: "Buscar actualizaciones",
    downloadFailed: "La descarga falló: {{reason}}",
    verifyFailed: "El archivo descargado no coincide con la versión publicada.",
  },
  connection: {
    downTitle: "Vantrel no se está ejecutando",
    downBody: "Vuelve a iniciarlo donde lo iniciaste antes y abre en una pestaña nueva la dirección que muestra. Lo que escribiste solo se queda en esta pestaña: copia de aquí a la nueva lo que necesites.",
    down: "Vantrel no se está ejecutando. Vuelve a iniciarlo y abre la nueva dirección que muestra.",
    restartingTitle: "Vantrel se está reiniciando para terminar la actualización",
    restartingBody: "Mostrará una nueva dirección donde se inició. Abre esa dirección para continuar.",
    replacedTitle: "Vantrel se inició de nuevo",
    updatedTitle: "Vantrel se reinició con la nueva versión",
    replacedBody: "Esta pestaña es del inicio anterior. Se mostró una nueva dirección donde se inició Vantrel: abre esa.",
    replaced: "Vantrel se inició de nuevo. Abre la nueva dirección que mostró donde se inició.",
    stalledTitle: "Vantrel no responde a esta pestaña",
    stalledBody: "Sus solicitudes están esperando y ninguna ha recibido respuesta. Si hay muchas pestañas de Vantrel abiertas en este navegador, cierra algunas; esta pestaña seguirá sola en cuanto Vantrel responda.",
  },
  tab: {
    tooLarge: "{{name}} ocupa más de {{mb}} MB",
    folderTitle: "Elegir una carpeta",
    folderBody: "Escribe la ruta de una carpeta del ordenador donde se ejecuta Vantrel.",
    folderPlaceholder: "/home/tu/proyecto",
    folderChoose: "Usar esta carpeta",
    folderNotAbsolute: "Escribe la ruta completa, empezando por / (o ~ para tu carpeta personal).",
    folderNotFound: "No hay ninguna carpeta en {{path}}.",
    notAFolder: "{{path}} es un archivo, no una carpeta.",
    pageBlocked: "El navegador impidió que se abriera una página.",
    openPage: "Abrir {{host}}",
    openFolderFailed: "Aquí no se pudo abrir la carpeta. Está en {{path}}, en el equipo donde se ejecuta Vantrel.",
  },
  computer: { operating: "El agente tiene el control", stop: "Detener" },
  common: {
    close: "Cerrar",
    confirm: "Confirmar",
    loading: "Cargando…",
    optional: "Opcional",
    notAvailable: "Aún no disponible",
    notAvailableHint: "Esta parte de Vantrel aún no está incluida en esta versión.",
  },
  errors: {
    BUSY: "Esta conversación sigue en marcha.",
    NOT_SIGNED_IN: "Primero inicia sesión en Quorvane.",
    SIGN_IN_REQUIRED: "Inicia sesión en Quorvane para usar esto.",
    INVALID_CREDENTIALS: "Correo o contraseña incorrectos.",
    INSUFFICIENT_TOKENS: "No tienes suficientes créditos de Quorvane.",
    TOKEN_CHECK_UNAVAILABLE: "No se pudieron comprobar tus créditos. Inténtalo en un momento.",
    CLAUDE_NOT_INSTALLED: "Claude Code no está instalado. Consulta Ajustes > Motores.",
    CODEX_NOT_INSTALLED: "La CLI de Codex no está instalada. Consulta Ajustes > Motores.",
    API_KEY_REQUIRED: "Añade una clave de API en Ajustes > Motores.",
    MODEL_REQUIRED: "Indica un nombre de modelo en Ajustes > Motores.",
    INVALID_API_KEY: "La clave de API fue rechazada.",
    NETWORK_ERROR: "Error de red. Comprueba tu conexión.",
    INVALID_BOT_TOKEN: "Ese token de bot no funcionó.",
    KEYCHAIN_UNAVAILABLE: "No se pudo guardar en el llavero del sistema.",
    SIGN_IN_CANCELLED: "Se canceló el inicio de sesión.",
    SIGN_IN_TIMEOUT: "El inicio de sesión tardó demasiado.",
    CONNECTOR_EXPIRED: "La conexión con Quorvane caducó. Vuelve a conectar en Ajustes.",
    VALIDATION_ERROR: "Revisa los valores indicados.",
    CLI_AUTH:
      "Claude Code no ha iniciado sesión. Abre una terminal, ejecuta `claude` e inicia sesión con tu plan de Claude.",
    CODEX_AUTH: "Codex no ha iniciado sesión. Abre una terminal y ejecuta `codex login`.",
    CLI_FAILED: "El motor se detuvo con un error. Los detalles están abajo.",
    MCP_SERVER_FAILED: "No se pudo conectar con un servidor MCP.",
    LOCAL_SERVER_DOWN:
      "El servidor de modelos local no está en marcha. Abre la aplicación e inténtalo de nuevo.",
    NO_AGENT: "Primero crea un agente.",
    NO_ENGINE: "Este agente no tiene motor. Añade uno en los ajustes del agente.",
    NO_ENGINE_READY:
      "Ninguno de los motores de este agente pudo responder. Revisa su prioridad de motores.",
    CLI_LIMIT:
      "Esta cuenta alcanzó su límite de uso. Añade otra cuenta en Ajustes > Motores para continuar automáticamente.",
    NO_CLI_ACCOUNT:
      "Todas las cuentas de esta CLI están desactivadas o sin sesión. Revisa Ajustes > Motores.",
    TOO_MANY_ACCOUNTS: "Puedes añadir hasta 10 cuentas por CLI.",
    STEP_LIMIT: 'Se detuvo tras 40 pasos sin terminar. Envía "continue" para seguir.',
    USER_INTERRUPTED: "Detuviste al agente que controlaba el ordenador.",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default es;
