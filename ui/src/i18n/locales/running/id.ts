import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}} berjalan",
  chipDone: "{{n}} selesai",
  title: "Berjalan",
  close: "Tutup",
  empty: "Tidak ada yang berjalan.",
  turns: "Menjawab",
  procs: "Proses latar belakang",
  cliNote: "Proses yang dijalankan Claude Code atau Codex dengan alat shell mereka sendiri tidak muncul di sini.",
  open: "Buka percakapan ini",
  untitled: "Tanpa judul",
  tool: "Menjalankan {{tool}} · {{time}}",
  stalled: "Tidak ada respons selama {{time}}",
  thinking: "Menunggu model",
  approval: "Menunggu persetujuan Anda",
  unknown: "Bekerja",
  elapsed: "Berjalan selama {{time}}",
  lastActivity: "aktivitas terakhir {{time}} lalu",
  stopTurn: "Hentikan",
  procRunning: "Berjalan · {{time}}",
  procExited: "Keluar dengan kode {{code}} · {{time}} lalu",
  stopProc: "Hentikan",
  dismiss: "Hapus dari daftar",
  loading: "Memuat…",
  noOutput: "Belum ada keluaran.",
};

export default running;
