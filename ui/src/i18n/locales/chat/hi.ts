import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "नई बातचीत",
  emptyTitle: "बातचीत शुरू करें",
  approvalExpired: "वह अनुरोध अब प्रतीक्षा में नहीं है।",
  filesRestored: "{{count}} फ़ाइलें बहाल की गईं",
  filesSkipped:
    "{{count}} फ़ाइलें जैसी थीं वैसी छोड़ी गईं क्योंकि वे बाद में बदलीं या बहाल नहीं हो सकीं: {{names}}",
  forkTitle: "{{title}} (शाखा)",
};

export default chat;
