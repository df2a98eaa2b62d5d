import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "Iniciar sesión es opcional. Desbloquea los créditos de Quorvane y los servicios de Quorvane (documentos, almacenamiento, diapositivas, imágenes de Velm y más) como herramientas; todo lo demás funciona sin cuenta.",
  waitingBrowser: "Termina de iniciar sesión en tu navegador…",
  cancel: "Cancelar",
  google: "Continuar con Google",
  apple: "Continuar con Apple",
  or: "o",
  email: "Correo electrónico",
  password: "Contraseña",
  createAccount: "Crear una cuenta",
  forgot: "¿Olvidaste la contraseña?",
  title: "Cuenta de Quorvane",
  signedInAs: "Sesión iniciada como {{email}}",
  credits: "{{credits}} créditos",
  topUp: "Obtener créditos",
  signOut: "Cerrar sesión",
  localNote: "Al cerrar sesión, tus conversaciones, memoria y habilidades se quedan en este equipo.",
  connect: "Conectar",
  connector: "Servicios de Quorvane",
  connected: "Conectado · {{count}} herramientas",
  connectorBody: "Deja que el agente use tus servicios de Quorvane a través del conector MCP oficial. Cada llamada a una herramienta usa créditos.",
  disconnect: "Desconectar",
  connecting: "Esperando al navegador…",
  useConnector: "Usar los servicios de Quorvane en las conversaciones",
};

export default signin;
