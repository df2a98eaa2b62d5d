import type { Shape } from "../../translate";
import type en from "./en";

const welcome: Shape<typeof en> = {
  title: "Apa yang perlu diurus asisten Anda?",
  intro: "Pilih pekerjaan dan ia berjalan sesuai jadwal: di komputer ini, di email dan kalender Anda, dan di layanan Quorvane. Anda bisa mengubah atau menghentikannya kapan saja.",
  start: "Mulai ini",
  signInFirst: "Masuk untuk melanjutkan",
  assistantDescription: "Menjalankan kit kerja Anda dan menjawab di messenger Anda.",
  safetyTitle: "Ia bertanya dulu sebelum hal yang tak bisa dibatalkan",
  safetyAsks: "Perintah terminal dan penghapusan menunggu persetujuan Anda, dan jalannya saat Anda pergi melewati langkah itu.",
  safetySecrets: "Ia tidak pernah mengetik kata sandi atau nomor kartu di halaman web.",
  safetyUndo: "Memutar balik percakapan juga memulihkan file yang diubah alat filenya.",
  advancedIntro: "Pengembang atau ingin memakai Claude Code, Codex, kunci API, atau model lokal sendiri?",
  advanced: "Atur sendiri",
};

export default welcome;
