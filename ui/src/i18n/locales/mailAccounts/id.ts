import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "Email dan kalender",
  intro: "Hubungkan Gmail atau Outlook dengan satu klik, tanpa kata sandi aplikasi. Agen lalu dapat membaca kotak masuk, menyimpan draf balasan, dan melihat kalender Anda. Agen tidak pernah mengirim atau menghapus email sendiri.",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Hubungkan Google", microsoft: "Hubungkan Microsoft" },
  remove: "Putuskan",
  removeConfirm: "Putuskan {{email}}? Bot dan kit yang memakainya berhenti sampai Anda menghubungkannya lagi.",
  connected: "{{email}} terhubung",
  unavailable: "Tombol ini belum tersedia di versi ini.",
  privacy: "Info masuk tetap di gantungan kunci sistem Anda. Email dibaca di komputer ini dan tidak disimpan di server Quorvane.",
};

export default mailAccounts;
