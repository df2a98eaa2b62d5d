import type { Shape } from "../../translate";
import type en from "./en";

const remote: Shape<typeof en> = {
  title: "Control remoto",
  intro: "Envía órdenes a los agentes de este ordenador desde la página de agentes de quorvane.kr. Se ejecutan aquí con el modo de permisos y la carpeta de cada agente, y las solicitudes de aprobación aparecen aquí y en la web.",
  allow: "Permitir el control remoto",
  allowHint: "Desactivado hasta que lo actives. Al desactivarlo o cerrar sesión, este ordenador se desconecta de la web.",
  signInFirst: "Inicia sesión en Quorvane para permitir el control remoto.",
  connected: "Conectado",
  offline: "No se puede conectar con Quorvane, reintentando",
  connecting: "Conectando…",
  running: "{{count}} en curso",
  openWeb: "Abrir la página de agentes",
  revoked: "Este ordenador se desconectó desde la web, así que el control remoto se desactivó. Actívalo de nuevo para volver a conectar.",
  alias: "Alias",
  aliasHint: "Se muestra en la página de agentes de quorvane.kr para distinguir tus ordenadores. Hasta 60 caracteres.",
  memo: "Nota",
  memoHint: "Texto sin formato, hasta 2000 caracteres, sincronizado con quorvane.kr.",
  pending: "Guardado aquí. Se sincroniza cuando este ordenador vuelva a conectarse.",
  rejected: "Quorvane rechazó una actualización, reintentando",
  expired: "La sesión caducó",
  signInExpired: "Tu sesión de Quorvane caducó, así que este ordenador dejó de sincronizarse. Vuelve a iniciar sesión para reconectar.",
  deviceLimit: "Tu cuenta ya tiene conectados todos los ordenadores que permite. Desconecta uno en la página de agentes y vuelve a activar el control remoto.",
};

export default remote;
