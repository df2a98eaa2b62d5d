import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "आता काम करत आहे",
  order: "विनंतीचा क्रम",
  answering: "उत्तर देत आहे",
  skipped: "वगळले",
  files: "बदललेल्या फाइल्स",
  noFiles: "अजून कोणतीही फाइल बदललेली नाही",
  credits: "या सत्राचे क्रेडिट",
  balance: "वापरलेले क्रेडिट · {{balance}} शिल्लक",
  noUsage: "अजून काहीही वापरले नाही",
};

export default details;
