import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "Yang dikerjakan asisten Anda minggu ini ({{from}} s.d. {{to}})",
  done: "{{n}} tugas selesai",
  failed: "{{n}} gagal",
  runs: "Pekerjaan terjadwal: {{list}}",
  bots: "Permintaan dari messenger Anda: {{n}}",
  remote: "Perintah dari quorvane.kr: {{n}}",
  services: "Dipakai: {{list}}",
  footer: "Buka Vantrel untuk melihat setiap tugas.",
  toggle: "Laporan mingguan \"yang dikerjakan asisten\"",
  toggleHint: "Setiap Jumat malam, ringkasan singkat dikirim ke messenger Anda (atau notifikasi) bila minggu itu cukup banyak pekerjaan.",
};

export default weekly;
