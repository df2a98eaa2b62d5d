import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/id";
import running from "./running/id";
import details from "./details/id";
import origin from "./origin/id";
import agents from "./agents/id";
import character from "./character/id";
import engine from "./engine/id";
import mode from "./mode/id";
import memory from "./memory/id";
import skills from "./skills/id";
import settings from "./settings/id";
import provider from "./provider/id";
import tools from "./tools/id";
import mcp from "./mcp/id";
import schedules from "./schedules/id";
import weekday from "./weekday/id";
import setup from "./setup/id";
import signin from "./signin/id";
import clis from "./clis/id";
import office from "./office/id";
import kits from "./kits/id";
import weekly from "./weekly/id";
import welcome from "./welcome/id";
import monitor from "./monitor/id";
import bots from "./bots/id";
import messengers from "./messengers/id";
import phone from "./phone/id";
import mailAccounts from "./mailAccounts/id";
import cloud from "./cloud/id";
import remote from "./remote/id";

const id: Shape<English> = {
  app: { name: "Vantrel", tagline: "Agen pribadi di komputer Anda sendiri" },
  nav: {
    menu: "Menu",
    chat: "Obrolan",
    office: "Kantor",
    memory: "Memori",
    kits: "Kit",
    skills: "Keahlian",
    schedules: "Jadwal",
    bots: "Bot",
    cloud: "Cloud",
    settings: "Pengaturan",
    agent: "Agen",
    running: "Berjalan",
    account: "Akun",
    sessions: "Percakapan",
    today: "Hari ini",
    yesterday: "Kemarin",
    week: "7 hari terakhir",
    older: "Lebih lama",
    noSessions: "Belum ada percakapan",
    noResults: "Tidak ada yang cocok",
    botsRunning: "Bot {{names}} berjalan",
    creditsShort: "{{credits}} kr",
    agents: "Agen",
    addAgent: "Tambah",
    newSession: "Sesi baru",
    search: "Cari percakapan",
    delete: "Hapus percakapan",
    deleteConfirm: "Hapus percakapan ini? Tindakan ini tidak bisa dibatalkan.",
  },
  account: {
    ...signin,
    signIn: "Masuk",
    expired: "Sesi Quorvane Anda berakhir. Masuk lagi untuk memakai kredit.",
    browserDoneTitle: "Berhasil masuk",
    browserDoneBody: "Anda boleh menutup tab ini dan kembali ke Vantrel.",
    browserErrorTitle: "Gagal masuk",
    browserErrorBody: "Kembali ke Vantrel lalu coba lagi.",
    signInUnavailable: "Masuk belum tersedia di versi ini.",
    cancel: "Batal",
  },
  update: {
    checkFailed: "Tidak dapat memeriksa pembaruan.",
    off: "Pembaruan nonaktif di build ini. Versi baru datang dari tempat Anda mendapatkan salinan Vantrel ini.",
    packaged: "Vantrel tidak dapat memperbarui dirinya di sini. Pasang versi baru dengan cara Anda memasang versi ini, misalnya dengan pengelola paket.",
    upToDate: "Anda memakai versi terbaru.",
    failed: "Pembaruan tidak dapat dipasang. Coba lagi, atau unduh dari situs web Vantrel.",
    downloading: "Mengunduh… {{percent}}%",
    available: "Versi {{version}} tersedia",
    installing: "Memasang. Aplikasi akan dimulai ulang.",
    hint: "Tugas yang berjalan berhenti saat aplikasi dimulai ulang.",
    install: "Perbarui sekarang",
    download: "Unduh pembaruan",
    checking: "Memeriksa…",
    check: "Periksa pembaruan",
    downloadFailed: "Unduhan gagal: {{reason}}",
    verifyFailed: "Berkas yang diunduh tidak cocok dengan rilisnya.",
  },
  connection: {
    downTitle: "Vantrel tidak berjalan",
    downBody: "Jalankan lagi di tempat Anda menjalankannya sebelumnya, lalu buka alamat baru yang dicetaknya di tab baru. Yang Anda ketik hanya ada di tab ini: salin yang Anda perlukan dari sini ke tab baru.",
    down: "Vantrel tidak berjalan. Jalankan lagi, lalu buka alamat baru yang dicetaknya.",
    restartingTitle: "Vantrel sedang dimulai ulang untuk menyelesaikan pembaruan",
    restartingBody: "Ia mencetak alamat baru di tempat ia dijalankan. Buka alamat itu untuk melanjutkan.",
    replacedTitle: "Vantrel dijalankan lagi",
    updatedTitle: "Vantrel dimulai ulang dengan versi baru",
    replacedBody: "Tab ini milik jalannya yang sebelumnya. Alamat baru dicetak di tempat Vantrel dijalankan: buka alamat itu.",
    replaced: "Vantrel dijalankan lagi. Buka alamat baru yang dicetak di tempat ia dijalankan.",
    stalledTitle: "Vantrel tidak menjawab tab ini",
    stalledBody: "Permintaan tab ini masih menunggu dan belum ada yang dijawab. Jika banyak tab Vantrel terbuka di browser ini, tutup beberapa; tab ini akan lanjut sendiri begitu Vantrel menjawab.",
  },
  tab: {
    tooLarge: "{{name}} lebih besar dari {{mb}} MB",
    folderTitle: "Pilih folder",
    folderBody: "Ketik jalur folder di komputer tempat Vantrel berjalan.",
    folderPlaceholder: "/home/anda/proyek",
    folderChoose: "Pakai folder ini",
    folderNotAbsolute: "Ketik jalur lengkap yang diawali / (atau ~ untuk folder rumah Anda).",
    folderNotFound: "Tidak ada folder di {{path}}.",
    notAFolder: "{{path}} adalah berkas, bukan folder.",
    pageBlocked: "Browser mencegah sebuah halaman terbuka.",
    openPage: "Buka {{host}}",
    openFolderFailed: "Folder tidak dapat dibuka di sini. Folder ada di {{path}} pada komputer tempat Vantrel berjalan.",
  },
  computer: { operating: "Agen sedang mengendalikan", stop: "Hentikan" },
  common: {
    close: "Tutup",
    confirm: "Konfirmasi",
    loading: "Memuat…",
    optional: "Opsional",
    notAvailable: "Belum tersedia",
    notAvailableHint: "Bagian Vantrel ini belum disertakan dalam versi ini.",
  },
  errors: {
    BUSY: "Percakapan ini masih berjalan.",
    NOT_SIGNED_IN: "Masuk ke Quorvane terlebih dahulu.",
    SIGN_IN_REQUIRED: "Masuk ke Quorvane untuk memakai ini.",
    INVALID_CREDENTIALS: "Email atau kata sandi salah.",
    INSUFFICIENT_TOKENS: "Kredit Quorvane tidak cukup.",
    TOKEN_CHECK_UNAVAILABLE: "Tidak dapat memeriksa kredit Anda. Coba lagi sebentar lagi.",
    CLAUDE_NOT_INSTALLED: "Claude Code belum terpasang. Lihat Pengaturan > Mesin.",
    CODEX_NOT_INSTALLED: "Codex CLI belum terpasang. Lihat Pengaturan > Mesin.",
    API_KEY_REQUIRED: "Tambahkan kunci API di Pengaturan > Mesin.",
    MODEL_REQUIRED: "Isi nama model di Pengaturan > Mesin.",
    INVALID_API_KEY: "Kunci API ditolak.",
    NETWORK_ERROR: "Kesalahan jaringan. Periksa koneksi Anda.",
    INVALID_BOT_TOKEN: "Token bot itu tidak berfungsi.",
    KEYCHAIN_UNAVAILABLE: "Tidak dapat menyimpan ke gantungan kunci sistem.",
    SIGN_IN_CANCELLED: "Proses masuk dibatalkan.",
    SIGN_IN_TIMEOUT: "Proses masuk terlalu lama.",
    CONNECTOR_EXPIRED: "Koneksi Quorvane berakhir. Hubungkan lagi di Pengaturan.",
    VALIDATION_ERROR: "Periksa nilai yang ditandai.",
    CLI_AUTH:
      "Claude Code belum masuk. Buka terminal, jalankan `claude`, lalu masuk dengan paket Claude Anda.",
    CODEX_AUTH: "Codex belum masuk. Buka terminal dan jalankan `codex login`.",
    CLI_FAILED: "Mesin berhenti karena kesalahan. Rinciannya ada di bawah.",
    MCP_SERVER_FAILED: "Server MCP tidak dapat dihubungi.",
    LOCAL_SERVER_DOWN: "Server model lokal tidak berjalan. Buka aplikasinya lalu coba lagi.",
    NO_AGENT: "Buat agen terlebih dahulu.",
    NO_ENGINE: "Agen ini tidak punya mesin. Tambahkan di pengaturan agen.",
    NO_ENGINE_READY: "Tidak ada mesin agen ini yang bisa menjawab. Periksa prioritas mesinnya.",
    CLI_LIMIT:
      "Akun ini mencapai batas pemakaian. Tambahkan akun lain di Pengaturan > Mesin agar berlanjut otomatis.",
    NO_CLI_ACCOUNT:
      "Semua akun untuk CLI ini nonaktif atau belum masuk. Periksa Pengaturan > Mesin.",
    TOO_MANY_ACCOUNTS: "Anda dapat menambahkan hingga 10 akun per CLI.",
    STEP_LIMIT: 'Berhenti setelah 40 langkah sebelum selesai. Kirim "continue" untuk melanjutkan.',
    USER_INTERRUPTED: "Anda menghentikan agen yang mengendalikan komputer.",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default id;
