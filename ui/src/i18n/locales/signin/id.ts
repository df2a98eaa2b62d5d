import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "Masuk bersifat opsional. Dengan masuk, kredit Quorvane dan layanan Quorvane (dokumen, penyimpanan, slide, gambar Velm, dan lainnya) tersedia sebagai alat; semua hal lain tetap berfungsi tanpa akun.",
  waitingBrowser: "Selesaikan proses masuk di browser Anda…",
  cancel: "Batal",
  google: "Lanjutkan dengan Google",
  apple: "Lanjutkan dengan Apple",
  or: "atau",
  email: "Email",
  password: "Kata sandi",
  createAccount: "Buat akun",
  forgot: "Lupa kata sandi?",
  title: "Akun Quorvane",
  signedInAs: "Masuk sebagai {{email}}",
  credits: "{{credits}} kredit",
  topUp: "Dapatkan kredit",
  signOut: "Keluar",
  localNote: "Keluar tetap menyimpan percakapan, memori, dan skill Anda di komputer ini.",
  connect: "Hubungkan",
  connector: "Layanan Quorvane",
  connected: "Terhubung · {{count}} alat",
  connectorBody: "Izinkan agen memakai layanan Quorvane Anda melalui konektor MCP resmi. Setiap panggilan alat memakai kredit.",
  disconnect: "Putuskan",
  connecting: "Menunggu browser…",
  useConnector: "Gunakan layanan Quorvane dalam percakapan",
};

export default signin;
