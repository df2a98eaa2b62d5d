import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "जुड़ गया। अब आप बातचीत शुरू कर सकते हैं।",
  servicesTitle: "Quorvane सेवाएँ कनेक्ट करें",
  servicesBody: "इसके बाद एजेंट Quorvane सेवाएँ (दस्तावेज़, स्टोरेज, स्लाइड, कैलेंडर, Velm इमेज और बहुत कुछ) इस्तेमाल कर सकता है। मंज़ूरी के लिए ब्राउज़र एक बार खुलता है।",
  waitingBrowser: "अपने ब्राउज़र में साइन-इन स्वीकार करें…",
  openSignIn: "ब्राउज़र नहीं खुला? साइन-इन पेज खोलें",
  codeHint: "अगर पेज पर कोड दिखे, तो उसे यहाँ चिपकाएँ।",
  codePlaceholder: "साइन-इन पेज का कोड",
  submitCode: "भेजें",
  cancel: "रद्द करें",
  installNotFound: "इंस्टॉल पूरा हुआ पर ऐप को प्रोग्राम नहीं मिला। फिर से जाँचें दबाएँ, या सेटिंग्स में उसका पाथ दें।",
  openai: "कोई और OpenAI-संगत सर्वर? सेटिंग्स में उसका पता और मॉडल दें",
  quorvane: { body: "Quorvane में साइन इन करें और क्रेडिट से उपयोग के हिसाब से भुगतान करें। साइन इन के बाद एक और क्लिक Quorvane सेवाएँ जोड़ता है।" },
  anthropic: { body: "Anthropic Console की API कुंजी चिपकाएँ। यह आपके सिस्टम कीचेन में रखी जाती है।" },
  claude: {
    installing: "Claude Code इंस्टॉल हो रहा है…",
    approveHint: "जिस Claude खाते में आपका Pro या Max प्लान है उससे साइन इन करें, फिर यहाँ लौटें।",
    installAndConnect: "इंस्टॉल करें और Claude से साइन इन करें",
    connect: "Claude से साइन इन करें",
    installNote: "आधिकारिक Claude Code को npm से आपके यूज़र फ़ोल्डर में इंस्टॉल करता है। Node.js ज़रूरी है; एडमिन अधिकार नहीं चाहिए।",
  },
  codex: {
    installing: "Codex CLI इंस्टॉल हो रहा है…",
    approveHint: "जिस ChatGPT खाते में आपका प्लान है उससे साइन इन करें, फिर यहाँ लौटें।",
    installAndConnect: "इंस्टॉल करें और ChatGPT से साइन इन करें",
    connect: "ChatGPT से साइन इन करें",
    installNote: "OpenAI का आधिकारिक Codex CLI npm से आपके यूज़र फ़ोल्डर में इंस्टॉल करता है। Node.js ज़रूरी है; एडमिन अधिकार नहीं चाहिए।",
  },
  opencode: {
    installing: "OpenCode इंस्टॉल हो रहा है…",
    installAndConnect: "OpenCode इंस्टॉल करें",
    connect: "OpenCode इंस्टॉल करें",
    installNote: "आधिकारिक OpenCode CLI को npm से आपके यूज़र फ़ोल्डर में इंस्टॉल करता है, इसलिए Node.js ज़रूरी है।",
  },
  recheck: "फिर से जाँचें",
};

export default setup;
