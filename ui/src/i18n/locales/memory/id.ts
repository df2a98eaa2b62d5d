import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "Memori",
  intro: "Hal-hal yang diingat Vantrel dari satu percakapan ke percakapan lain. Agen menambahkannya sendiri; Anda bisa mengedit atau menghapus apa saja.",
  autoReflect: "Belajar setelah tugas",
  autoReflectHint: "Setelah tugas yang memakai beberapa alat, model kecil meninjaunya lalu menyimpan fakta yang bertahan lama ke memori dan langkah yang bisa diulang sebagai skill baru. Memakai sedikit kredit Quorvane atau kunci Anthropic Anda.",
  user: "Tentang Anda",
  notes: "Catatan",
  userPlaceholder: "mis. saya lebih suka jawaban singkat dan satuan metrik",
  notesPlaceholder: "mis. situs toko di-deploy dari branch main dengan make deploy",
  add: "Tambah",
  edit: "Edit",
  delete: "Hapus",
  save: "Simpan",
  cancel: "Batal",
  empty: "Belum ada",
  soulTitle: "Kepribadian",
  soulIntro: "Cara agen berbicara dan bekerja. Ditambahkan ke setiap percakapan.",
  saved: "Tersimpan",
};

export default memory;
