import type { Shape } from "../../translate";
import type en from "./en";

const remote: Shape<typeof en> = {
  title: "Kendali jarak jauh",
  intro: "Kirim perintah ke agen di komputer ini dari halaman agen di quorvane.kr. Perintah berjalan di sini dengan mode izin dan folder masing-masing agen, dan permintaan persetujuan muncul di sini maupun di web.",
  allow: "Izinkan kendali jarak jauh",
  allowHint: "Nonaktif sampai Anda menyalakannya. Menonaktifkannya atau keluar akan memutus komputer ini dari web.",
  signInFirst: "Masuk ke Quorvane untuk mengizinkan kendali jarak jauh.",
  connected: "Terhubung",
  offline: "Tidak dapat menjangkau Quorvane, mencoba lagi",
  connecting: "Menghubungkan…",
  running: "{{count}} berjalan",
  openWeb: "Buka halaman agen",
  revoked: "Komputer ini diputus dari web, jadi kendali jarak jauh dinonaktifkan. Nyalakan lagi untuk terhubung kembali.",
  alias: "Alias",
  aliasHint: "Ditampilkan di halaman agen di quorvane.kr agar Anda dapat membedakan komputer Anda. Hingga 60 karakter.",
  memo: "Memo",
  memoHint: "Teks biasa, hingga 2.000 karakter, disinkronkan dengan quorvane.kr.",
  pending: "Disimpan di sini. Akan disinkronkan saat komputer ini terhubung kembali.",
  rejected: "Quorvane menolak pembaruan, mencoba lagi",
  expired: "Sesi masuk kedaluwarsa",
  signInExpired: "Sesi masuk Quorvane Anda kedaluwarsa, jadi komputer ini berhenti menyinkronkan. Masuk lagi untuk menyambung kembali.",
  deviceLimit: "Akun Anda sudah mencapai batas komputer yang tersambung. Putuskan satu di halaman agen, lalu nyalakan kembali kontrol jarak jauh.",
};

export default remote;
