import type { Shape } from "../../translate";
import type en from "./en";

const kits: Shape<typeof en> = {
  title: "Kits de trabajo",
  intro: "Trabajos listos que activas una vez. Elige una hora y adónde enviar el resultado; el agente hace el resto según el horario.",
  billing: "Los kits se ejecutan con los motores del agente. Con el motor Quorvane, cada ejecución usa créditos como cualquier otra tarea.",
  usesServices: "Usa servicios de Quorvane",
  turnOn: "Activar",
  save: "Guardar",
  settings: "Ajustes",
  removeConfirm: "¿Quitar el kit \"{{name}}\"?",
  folder: "Carpeta",
  folderHint: "El kit trabaja solo dentro de esta carpeta.",
  folderPlaceholder: "p. ej. /home/me/Downloads",
  browse: "Examinar",
  urls: "Páginas a vigilar",
  urlsHint: "Una dirección por línea, hasta 20.",
  topics: "Temas",
  topicsHint: "Separados por comas, p. ej. chips de IA, baterías de VE",
  deliverHint: "El resultado va a un chat que hayas vinculado con el bot. Si no hay ninguno, aparece como notificación del escritorio.",
  needsMail: "Primero conecta una cuenta de correo en Ajustes > Correo y calendario.",
  needsConnector: "Este kit usa tus servicios de Quorvane (calendario, documentos, formularios). Conéctalos una vez en Ajustes.",
  activated: "\"{{name}}\" está activado.",
  updated: "\"{{name}}\" guardado.",
  items: {
    "morning-briefing": {
      name: "Resumen matutino",
      desc: "Un mensaje cada mañana: la agenda de hoy, correos que esperan respuesta, cómo fueron las tareas de ayer y noticias de tus temas. Respóndelo para actuar sobre cualquier punto.",
    },
    "inbox-triage": {
      name: "Clasificar la bandeja",
      desc: "Cada mañana laborable separa el correo nuevo en lo que te necesita y lo que puede esperar, y guarda borradores de respuesta para que los revises.",
    },
    "downloads-tidy": {
      name: "Ordenar una carpeta",
      desc: "Cada semana ordena los archivos sueltos en carpetas por tipo y mes. Nunca borra nada.",
    },
    "weekly-report": {
      name: "Borrador del informe semanal",
      desc: "Cada viernes redacta tu informe semanal a partir del calendario y los archivos cambiados y lo guarda en Quorvane Docs.",
    },
    "meeting-followup": {
      name: "Seguimiento de reuniones",
      desc: "Al final de cada jornada, anota las acciones de las reuniones de hoy en un único documento continuo.",
    },
    "price-watch": {
      name: "Vigilar precios y competencia",
      desc: "Revisa cada mañana las páginas que elijas y solo te cuenta lo que cambió.",
    },
    "forms-digest": {
      name: "Nuevas respuestas de formularios",
      desc: "Cada tarde resume las nuevas respuestas de tus Quorvane Forms.",
    },
  },
  badge: "Kit",
};

export default kits;
