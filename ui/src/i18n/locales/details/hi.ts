import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "अभी काम कर रहा है",
  order: "अनुरोध क्रम",
  answering: "जवाब दे रहा है",
  skipped: "छोड़ा गया",
  files: "बदली गई फ़ाइलें",
  noFiles: "अभी तक कोई फ़ाइल नहीं बदली",
  credits: "इस सत्र के क्रेडिट",
  balance: "उपयोग किए क्रेडिट · {{balance}} बाकी",
  noUsage: "अभी तक कुछ उपयोग नहीं हुआ",
};

export default details;
