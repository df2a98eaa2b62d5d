import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "இந்த வாரம் உங்கள் உதவியாளர் செய்தது ({{from}} முதல் {{to}})",
  done: "{{n}} பணிகள் முடிந்தன",
  failed: "{{n}} தோல்வி",
  runs: "அட்டவணைப் பணி: {{list}}",
  bots: "மெசஞ்சர்களிலிருந்து கோரிக்கைகள்: {{n}}",
  remote: "quorvane.kr-இலிருந்து கட்டளைகள்: {{n}}",
  services: "பயன்படுத்தியவை: {{list}}",
  footer: "ஒவ்வொரு பணியையும் பார்க்க Vantrel-ஐத் திறக்கவும்.",
  toggle: "வாராந்திர \"உதவியாளர் செய்தது\" அறிக்கை",
  toggleHint: "அந்த வாரம் போதுமான வேலை இருந்தால், ஒவ்வொரு வெள்ளி மாலையும் ஒரு சிறு சுருக்கம் உங்கள் மெசஞ்சருக்கு (அல்லது அறிவிப்பாக) வரும்.",
};

export default weekly;
