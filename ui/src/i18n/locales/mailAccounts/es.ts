import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "Correo y calendario",
  intro: "Conecta Gmail u Outlook con un clic en lugar de una contraseña de aplicación. El agente podrá leer tu bandeja de entrada, guardar borradores de respuesta y ver tu calendario. Nunca envía ni elimina correo por su cuenta.",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Conectar Google", microsoft: "Conectar Microsoft" },
  remove: "Desconectar",
  removeConfirm: "¿Desconectar {{email}}? Los bots y kits que lo usan se detienen hasta que vuelvas a conectarlo.",
  connected: "{{email}} conectado",
  unavailable: "Este botón aún no está disponible en esta versión.",
  privacy: "Los inicios de sesión se quedan en el llavero de tu sistema. El correo se lee en este ordenador y no se guarda en los servidores de Quorvane.",
};

export default mailAccounts;
