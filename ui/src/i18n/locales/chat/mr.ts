import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "नवीन संभाषण",
  emptyTitle: "संभाषण सुरू करा",
  approvalExpired: "ती विनंती आता प्रतीक्षेत नाही.",
  filesRestored: "{{count}} फायली पुनर्संचयित केल्या",
  filesSkipped:
    "{{count}} फायली जशा होत्या तशाच ठेवल्या कारण त्या नंतर बदलल्या किंवा पुनर्संचयित करता आल्या नाहीत: {{names}}",
  forkTitle: "{{title}} (शाखा)",
};

export default chat;
