import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "Satu kunci untuk ratusan model dari Anthropic, OpenAI, Google, DeepSeek, dan lainnya. Hanya model yang bisa memakai alat yang ditampilkan.",
    ollama: "Menjalankan model terbuka di komputer Anda. Tanpa kunci, tanpa biaya, bisa offline. Model kecil mungkin kurang baik menangani alat.",
    lmstudio: "Menjalankan model terbuka di komputer Anda melalui server lokal LM Studio. Tidak perlu kunci.",
    zai: "Model GLM dari Z.ai. Pilih GLM Coding Plan jika kunci Anda berasal dari paket itu.",
    deepseek: "Model DeepSeek melalui API resmi DeepSeek.",
    gemini: "Model Gemini melalui endpoint Google yang kompatibel dengan OpenAI. Dapatkan kuncinya di Google AI Studio.",
    groq: "Model terbuka yang cepat, di-hosting oleh Groq.",
    mistral: "Model Mistral melalui API resmi Mistral.",
    xai: "Model Grok melalui API xAI.",
  },
  local: "Di komputer ini",
  cloud: "Kunci API",
  addToAgent: "Siap. Tambahkan ke prioritas mesin sebuah agen.",
  plan: "Paket",
  endpoints: {
    zai: {
      default: "API (bayar sesuai pemakaian)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "Kunci API tersimpan di keychain sistem",
  removeKey: "Hapus kunci",
  getKey: "Dapatkan kunci API {{name}}",
  keyLabel: "Kunci API {{name}}",
  keyPlaceholder: "Tempel kunci API Anda",
  keySaved: "Kunci tersimpan",
  keyNote: "Kunci hanya disimpan di keychain sistem dan hanya dikirim ke penyedia ini.",
  notRunning: "{{name}} tidak berjalan di komputer ini.",
  running: "{{name}} berjalan di komputer ini.",
  download: "Unduh {{name}}",
  startHint: {
    ollama: "Pasang Ollama dan buka, lalu tekan Periksa lagi. Ollama menjalankan model di komputer Anda secara gratis.",
    lmstudio: "Pasang LM Studio, unduh sebuah model, dan nyalakan server lokalnya, lalu tekan Periksa lagi.",
  },
  address: "Alamat server",
  model: "Model",
  loadingModels: "Memuat model…",
  reloadModels: "Muat ulang daftar",
  noModels: "{{name}} belum punya model. Unduh satu di aplikasi {{name}}, lalu muat ulang daftarnya.",
};

export default provider;
