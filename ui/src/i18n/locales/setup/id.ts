import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "Terhubung. Anda bisa memulai percakapan.",
  servicesTitle: "Hubungkan layanan Quorvane",
  servicesBody: "Agen lalu dapat memakai layanan Quorvane (dokumen, penyimpanan, slide, kalender, gambar Velm, dan lainnya). Browser terbuka sekali untuk menyetujui.",
  waitingBrowser: "Setujui proses masuk di browser Anda…",
  openSignIn: "Browser tidak terbuka? Buka halaman masuk",
  codeHint: "Jika halaman menampilkan kode, tempelkan di sini.",
  codePlaceholder: "Kode dari halaman masuk",
  submitCode: "Kirim",
  cancel: "Batal",
  installNotFound:
    "Instalasi selesai tetapi aplikasi tidak menemukan programnya. Klik Periksa lagi, atau atur path-nya di Pengaturan.",
  openai: "Server lain yang kompatibel dengan OpenAI? Atur alamat dan modelnya di Pengaturan",
  quorvane: { body: "Masuk ke Quorvane dan bayar sesuai pemakaian dengan kredit. Setelah masuk, satu klik lagi menghubungkan layanan Quorvane." },
  anthropic: { body: "Tempel API key dari Anthropic Console. Key disimpan di keychain sistem Anda." },
  claude: {
    installing: "Memasang Claude Code…",
    approveHint: "Masuk dengan akun Claude yang memiliki paket Pro atau Max Anda, lalu kembali ke sini.",
    installAndConnect: "Pasang dan masuk dengan Claude",
    connect: "Masuk dengan Claude",
    installNote: "Memasang Claude Code resmi dari npm ke folder pengguna Anda. Perlu Node.js; tidak perlu hak admin.",
  },
  codex: {
    installing: "Memasang Codex CLI…",
    approveHint: "Masuk dengan akun ChatGPT yang memiliki paket Anda, lalu kembali ke sini.",
    installAndConnect: "Pasang dan masuk dengan ChatGPT",
    connect: "Masuk dengan ChatGPT",
    installNote: "Memasang Codex CLI resmi dari OpenAI dengan npm ke folder pengguna Anda. Perlu Node.js; tidak perlu hak admin.",
  },
  opencode: {
    installing: "Memasang OpenCode…",
    installAndConnect: "Pasang OpenCode",
    connect: "Pasang OpenCode",
    installNote: "Memasang OpenCode CLI resmi dari npm ke folder pengguna Anda, jadi Node.js diperlukan.",
  },
  recheck: "Periksa lagi",
};

export default setup;
