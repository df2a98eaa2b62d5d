import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "இப்போது வேலை செய்கிறது",
  order: "கோரிக்கை வரிசை",
  answering: "பதிலளிக்கிறது",
  skipped: "தவிர்க்கப்பட்டது",
  files: "மாற்றப்பட்ட கோப்புகள்",
  noFiles: "இன்னும் எந்தக் கோப்பும் மாற்றப்படவில்லை",
  credits: "இந்த அமர்வின் கிரெடிட்கள்",
  balance: "பயன்படுத்திய கிரெடிட்கள் · {{balance}} மீதம்",
  noUsage: "இன்னும் எதுவும் பயன்படுத்தப்படவில்லை",
};

export default details;
