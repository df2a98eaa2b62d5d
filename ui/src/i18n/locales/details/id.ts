import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "Sedang bekerja",
  order: "Urutan permintaan",
  answering: "Menjawab",
  skipped: "Dilewati",
  files: "File yang diubah",
  noFiles: "Belum ada file yang diubah",
  credits: "Kredit sesi ini",
  balance: "Kredit terpakai · sisa {{balance}}",
  noUsage: "Belum ada yang terpakai",
};

export default details;
