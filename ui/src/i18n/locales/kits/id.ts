import type { Shape } from "../../translate";
import type en from "./en";

const kits: Shape<typeof en> = {
  title: "Kit kerja",
  intro: "Pekerjaan siap pakai yang cukup diaktifkan sekali. Pilih waktu dan ke mana hasil dikirim; agen mengerjakan sisanya sesuai jadwal.",
  billing: "Kit berjalan di mesin agen. Dengan mesin Quorvane, setiap jalannya memakai kredit seperti tugas lain.",
  usesServices: "Memakai layanan Quorvane",
  turnOn: "Aktifkan",
  save: "Simpan",
  settings: "Pengaturan",
  removeConfirm: "Hapus kit \"{{name}}\"?",
  folder: "Folder",
  folderHint: "Kit hanya bekerja di dalam folder ini.",
  folderPlaceholder: "mis. /home/me/Downloads",
  browse: "Telusuri",
  urls: "Halaman yang dipantau",
  urlsHint: "Satu alamat per baris, maksimal 20.",
  topics: "Topik",
  topicsHint: "Pisahkan dengan koma, mis. chip AI, baterai EV",
  deliverHint: "Hasil dikirim ke chat yang sudah dipasangkan dengan bot. Tanpa chat, hasil tampil sebagai notifikasi desktop.",
  needsMail: "Hubungkan akun email dulu di Pengaturan > Email dan kalender.",
  needsConnector: "Kit ini memakai layanan Quorvane Anda (kalender, dokumen, formulir). Hubungkan sekali di Pengaturan.",
  activated: "\"{{name}}\" aktif.",
  updated: "\"{{name}}\" disimpan.",
  items: {
    "morning-briefing": {
      name: "Ringkasan pagi",
      desc: "Satu pesan setiap pagi: jadwal hari ini, email yang menunggu balasan, hasil tugas kemarin, dan berita topik Anda. Balas untuk menindaklanjuti item mana pun.",
    },
    "inbox-triage": {
      name: "Memilah kotak masuk",
      desc: "Setiap pagi hari kerja, memilah email baru menjadi yang perlu Anda tangani dan yang bisa menunggu, lalu menyimpan draf balasan untuk Anda periksa.",
    },
    "downloads-tidy": {
      name: "Merapikan folder",
      desc: "Setiap minggu merapikan file yang berserakan ke folder menurut jenis dan bulan. Tidak pernah menghapus apa pun.",
    },
    "weekly-report": {
      name: "Draf laporan mingguan",
      desc: "Setiap Jumat, menyusun draf laporan mingguan dari kalender dan file yang berubah, lalu menyimpannya di Quorvane Docs.",
    },
    "meeting-followup": {
      name: "Tindak lanjut rapat",
      desc: "Di akhir setiap hari kerja, mencatat tindakan dari rapat hari ini dalam satu dokumen berjalan.",
    },
    "price-watch": {
      name: "Pantau harga dan pesaing",
      desc: "Memeriksa halaman pilihan Anda setiap pagi dan hanya memberi tahu yang berubah.",
    },
    "forms-digest": {
      name: "Jawaban formulir baru",
      desc: "Setiap malam, meringkas jawaban baru di Quorvane Forms Anda.",
    },
  },
  badge: "Kit",
};

export default kits;
