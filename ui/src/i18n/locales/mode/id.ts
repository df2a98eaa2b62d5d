import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "Tanya sebelum mengedit",
  ask_hint: "Pengeditan file dan perintah menunggu persetujuan Anda",
  ask_short: "Tanya dulu",
  acceptEdits: "Edit file otomatis",
  acceptEdits_hint: "Pengeditan berjalan; perintah menunggu persetujuan",
  acceptEdits_short: "Edit file otomatis",
  auto: "Jalankan semuanya otomatis",
  auto_hint: "Pengeditan dan perintah berjalan; perintah yang merusak tetap bertanya",
  auto_short: "Sepenuhnya otomatis",
};

export default mode;
