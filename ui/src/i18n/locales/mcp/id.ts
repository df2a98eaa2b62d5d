import type { Shape } from "../../translate";
import type en from "./en";

const mcp: Shape<typeof en> = {
  title: "Server MCP",
  intro: "Tambahkan server MCP Anda sendiri. Setiap mesin dapat memakai alatnya: mesin bawaan secara langsung, Claude Code dan Codex melalui pengaturan MCP masing-masing.",
  add: "Tambah server",
  name: "Nama",
  nameHint: "Huruf kecil, angka, dan tanda hubung",
  type: "Jenis",
  http: "Jarak jauh (HTTP)",
  stdio: "Perintah lokal",
  url: "URL server",
  token: "Token Bearer",
  tokenSaved: "Token tersimpan di keychain sistem. Biarkan kosong untuk menyimpannya.",
  optional: "opsional",
  command: "Perintah",
  args: "Argumen",
  argsHint: "Pisahkan dengan spasi; apit jalur berspasi dengan tanda kutip ganda",
  stdioWarning: "Perintah lokal berjalan di komputer ini dengan izin Anda. Tambahkan hanya server yang Anda percayai.",
  empty: "Belum ada server MCP.",
  test: "Uji",
  testOk: "Terhubung · {{count}} alat",
  enabled: "Aktif",
  delete: "Hapus server",
  deleteConfirm: "Hapus server MCP \"{{name}}\"?",
  permissionNote: "Dalam mode \"Tanya sebelum mengedit\" setiap panggilan alat MCP perlu persetujuan; Claude Code menolaknya dalam mode itu.",
  save: "Simpan",
};

export default mcp;
