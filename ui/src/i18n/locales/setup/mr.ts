import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "जोडले. आता तुम्ही संभाषण सुरू करू शकता.",
  servicesTitle: "Quorvane सेवा कनेक्ट करा",
  servicesBody: "त्यानंतर एजंट Quorvane सेवा (दस्तऐवज, स्टोरेज, स्लाइड्स, कॅलेंडर, Velm प्रतिमा आणि बरेच काही) वापरू शकतो. मंजुरीसाठी ब्राउझर एकदा उघडतो.",
  waitingBrowser: "तुमच्या ब्राउझरमध्ये साइन-इन मंजूर करा…",
  openSignIn: "ब्राउझर उघडला नाही? साइन-इन पान उघडा",
  codeHint: "पानावर कोड दिसल्यास तो येथे पेस्ट करा.",
  codePlaceholder: "साइन-इन पानावरील कोड",
  submitCode: "पाठवा",
  cancel: "रद्द करा",
  installNotFound: "इन्स्टॉल पूर्ण झाले पण अ‍ॅपला प्रोग्राम सापडला नाही. पुन्हा तपासा दाबा, किंवा सेटिंग्जमध्ये त्याचा पाथ द्या.",
  openai: "दुसरा OpenAI-सुसंगत सर्व्हर? सेटिंग्जमध्ये त्याचा पत्ता आणि मॉडेल द्या",
  quorvane: { body: "Quorvane मध्ये साइन इन करा आणि क्रेडिटने वापराप्रमाणे पैसे द्या. साइन इन केल्यावर आणखी एक क्लिक Quorvane सेवा जोडते." },
  anthropic: { body: "Anthropic Console मधील API की पेस्ट करा. ती तुमच्या सिस्टम कीचेनमध्ये ठेवली जाते." },
  claude: {
    installing: "Claude Code इन्स्टॉल होत आहे…",
    approveHint: "ज्या Claude खात्यात तुमचा Pro किंवा Max प्लॅन आहे त्याने साइन इन करा, मग येथे परत या.",
    installAndConnect: "इन्स्टॉल करा आणि Claude ने साइन इन करा",
    connect: "Claude ने साइन इन करा",
    installNote: "अधिकृत Claude Code npm वरून तुमच्या वापरकर्ता फोल्डरमध्ये इन्स्टॉल करते. Node.js आवश्यक; अ‍ॅडमिन हक्क लागत नाहीत.",
  },
  codex: {
    installing: "Codex CLI इन्स्टॉल होत आहे…",
    approveHint: "ज्या ChatGPT खात्यात तुमचा प्लॅन आहे त्याने साइन इन करा, मग येथे परत या.",
    installAndConnect: "इन्स्टॉल करा आणि ChatGPT ने साइन इन करा",
    connect: "ChatGPT ने साइन इन करा",
    installNote: "OpenAI चे अधिकृत Codex CLI npm ने तुमच्या वापरकर्ता फोल्डरमध्ये इन्स्टॉल करते. Node.js आवश्यक; अ‍ॅडमिन हक्क लागत नाहीत.",
  },
  opencode: {
    installing: "OpenCode इन्स्टॉल होत आहे…",
    installAndConnect: "OpenCode इन्स्टॉल करा",
    connect: "OpenCode इन्स्टॉल करा",
    installNote: "अधिकृत OpenCode CLI npm वरून तुमच्या वापरकर्ता फोल्डरमध्ये इन्स्टॉल करते, म्हणून Node.js आवश्यक आहे.",
  },
  recheck: "पुन्हा तपासा",
};

export default setup;
