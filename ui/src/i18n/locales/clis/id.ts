import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Langganan Claude (Claude Code)",
  claudeBody: "Pasang Claude Code dan jalankan `claude` sekali di terminal untuk masuk dengan paket Claude Anda. Setelah itu Vantrel yang menjalankannya.",
  codexTitle: "Langganan Codex (Codex CLI)",
  codexBody: "Pasang Codex CLI dan jalankan `codex login` sekali untuk masuk dengan ChatGPT.",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "Pasang OpenCode CLI. Ia langsung menjawab dengan model gratis OpenCode Zen; untuk memakai penyedia Anda sendiri (Anthropic, OpenAI, Z.AI, dan lainnya), jalankan `opencode auth login` di terminal.",
  installed: "Terpasang {{version}}",
  notFound: "Tidak ditemukan",
  signedIn: "Sudah masuk",
  installGuide: "Panduan pemasangan",
  accounts: {
    title: "Akun dan prioritas",
    intro: "Tambahkan akun lain untuk CLI ini. Agen memakainya dari atas ke bawah, dan saat satu akun mencapai batas pemakaian, balasan yang sama dilanjutkan dengan akun berikutnya.",
    defaultName: "Akun default",
    nextUp: "Balasan berikutnya memakai \"{{name}}\".",
    noneUsable: "Tidak ada akun yang bisa menjawab sekarang. Masuk atau aktifkan sebuah akun.",
    labelPlaceholder: "Nama akun (mis. Kerja)",
    active: "Dipakai",
    defaultBadge: "Akun masuk biasa Anda",
    limitedUntil: "Batas hingga {{time}}",
    skippedUntil: "Gagal masuk, dilewati hingga {{time}}",
    retry: "Coba lagi",
    useNow: "Pakai akun ini",
    enabled: "Pakai akun ini",
    moveUp: "Naikkan",
    moveDown: "Turunkan",
    signIn: "Masuk ke akun ini",
    add: "Tambah akun",
    removeConfirm: "Hapus \"{{name}}\"? Data masuknya di komputer ini juga dihapus.",
    note: "Tambahkan hanya akun milik Anda. Tiap penyedia punya aturan sendiri soal memakai beberapa akun, jadi periksa ketentuannya.",
  },
};

export default clis;
