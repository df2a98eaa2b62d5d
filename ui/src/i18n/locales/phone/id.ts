import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "Minta dari ponsel Anda",
  intro: "Kirim pekerjaan ke komputer ini saat Anda di luar, dan setujui langkah berisiko dari ponsel Anda.",
  messengerTitle: "Dari aplikasi pesan Anda",
  messengerBody: "Kirim pesan ke bot Telegram Anda (atau Discord, Slack, Signal, email). Bot berjalan di komputer ini dan server Quorvane tidak terlibat.",
  connectTelegram: "Hubungkan Telegram",
  webTitle: "Dari browser mana pun",
  webBody: "Buka halaman agen akun Quorvane Anda di ponsel dan kirim perintah ke agen di komputer ini.",
  relayNotice: "Perintah dan balasan web diteruskan melalui server Quorvane dan disimpan selama 30 hari. Bot pesan tidak memakai penerusan itu.",
  approveTitle: "Setujui dari ponsel Anda",
  approveBody: "Saat agen ingin menjalankan perintah atau menghapus berkas, Anda menerima permintaannya di tempat Anda bertanya.",
  approveNote: "Balas /approve atau /deny di aplikasi pesan, atau izinkan permintaannya di halaman agen akun Anda.",
};

export default phone;
