import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "मेमोरी",
  intro: "Vantrel बातचीतों के पार क्या याद रखता है। एजेंट इसमें खुद जोड़ता है; आप कुछ भी बदल या हटा सकते हैं।",
  autoReflect: "काम के बाद सीखें",
  autoReflectHint: "कई टूल इस्तेमाल करने वाले काम के बाद एक छोटा मॉडल उसे दोबारा देखता है और टिकाऊ तथ्यों को मेमोरी में तथा दोहराए जा सकने वाले चरणों को नई स्किल के रूप में सहेजता है। इसमें थोड़ा Quorvane क्रेडिट या आपकी Anthropic कुंजी लगती है।",
  user: "आपके बारे में",
  notes: "नोट्स",
  userPlaceholder: "जैसे: मुझे छोटे जवाब और मीट्रिक इकाइयाँ पसंद हैं",
  notesPlaceholder: "जैसे: दुकान की साइट main ब्रांच से make deploy से डिप्लॉय होती है",
  add: "जोड़ें",
  edit: "संपादित करें",
  delete: "हटाएँ",
  save: "सहेजें",
  cancel: "रद्द करें",
  empty: "अभी कुछ नहीं",
  soulTitle: "व्यक्तित्व",
  soulIntro: "एजेंट कैसे बात करता है और काम करता है। यह हर बातचीत में जोड़ा जाता है।",
  saved: "सहेजा गया",
};

export default memory;
