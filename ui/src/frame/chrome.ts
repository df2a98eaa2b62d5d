// Pure rules of the title bar: its own label table, the drag threshold and what counts as
// interactive inside the drag band.

export interface ChromeLabels {
  minimize: string;
  maximize: string;
  restore: string;
  close: string;
  restart: string;
}

const L = (minimize: string, maximize: string, restore: string, close: string, restart: string) => ({
  minimize,
  maximize,
  restore,
  close,
  restart,
});

export const CHROME_LABELS: Record<string, ChromeLabels> = {
  en: L("Minimize", "Maximize", "Restore", "Close", "Restart to update"),
  ko: L("최소화", "최대화", "이전 크기로", "닫기", "다시 시작해 업데이트"),
  ja: L("最小化", "最大化", "元のサイズに戻す", "閉じる", "再起動して更新"),
  es: L("Minimizar", "Maximizar", "Restaurar", "Cerrar", "Reiniciar para actualizar"),
  fr: L("Réduire", "Agrandir", "Restaurer", "Fermer", "Redémarrer pour mettre à jour"),
  pt: L("Minimizar", "Maximizar", "Restaurar", "Fechar", "Reiniciar para atualizar"),
  id: L("Perkecil", "Perbesar", "Pulihkan", "Tutup", "Mulai ulang untuk memperbarui"),
  th: L("ย่อ", "ขยาย", "คืนขนาด", "ปิด", "รีสตาร์ตเพื่ออัปเดต"),
  hi: L("छोटा करें", "बड़ा करें", "पहले जैसा करें", "बंद करें", "अपडेट के लिए फिर से शुरू करें"),
  bn: L("ছোট করুন", "বড় করুন", "আগের আকারে", "বন্ধ করুন", "আপডেট করতে আবার চালু করুন"),
  ta: L("சிறிதாக்கு", "பெரிதாக்கு", "மீட்டமை", "மூடு", "புதுப்பிக்க மறுதொடக்கு"),
  te: L("చిన్నది చేయి", "పెద్దది చేయి", "పునరుద్ధరించు", "మూసివేయి", "అప్డేట్ కోసం మళ్లీ ప్రారంభించండి"),
  mr: L("लहान करा", "मोठे करा", "पूर्वीसारखे करा", "बंद करा", "अपडेटसाठी पुन्हा सुरू करा"),
};

export function chromeLabels(docLang: string): ChromeLabels {
  const primary = (docLang || "").toLowerCase().split("-")[0] ?? "";
  return CHROME_LABELS[primary] ?? CHROME_LABELS.en!;
}

export const BAND_PX = 36;
export const DRAG_THRESHOLD_PX = 4;

export function dragStarts(dx: number, dy: number): boolean {
  return Math.abs(dx) + Math.abs(dy) >= DRAG_THRESHOLD_PX;
}

export function isMac(userAgent: string): boolean {
  return /mac/i.test(userAgent);
}

const INTERACTIVE = "button,a,input,textarea,select,label,summary,[contenteditable]:not([contenteditable='false']),[role=button],[role=tab],[role=menuitem],[role=option],[role=slider],[draggable=true],[data-no-window-drag]";

export function isInteractive(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el?.closest(INTERACTIVE);
}
