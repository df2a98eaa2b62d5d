import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Claude सदस्यता (Claude Code)",
  claudeBody: "Claude Code इन्स्टॉल करा आणि तुमच्या Claude प्लॅनने साइन इन करण्यासाठी टर्मिनलमध्ये एकदा `claude` चालवा. मग Vantrel ते तुमच्यासाठी चालवते.",
  codexTitle: "Codex सदस्यता (Codex CLI)",
  codexBody: "Codex CLI इन्स्टॉल करा आणि ChatGPT ने साइन इन करण्यासाठी एकदा `codex login` चालवा.",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "OpenCode CLI इन्स्टॉल करा. ते मोफत OpenCode Zen मॉडेलनी लगेच उत्तर देते; तुमचे स्वतःचे पुरवठादार (Anthropic, OpenAI, Z.AI इ.) वापरण्यासाठी टर्मिनलमध्ये `opencode auth login` चालवा.",
  installed: "इन्स्टॉल आहे {{version}}",
  notFound: "सापडले नाही",
  signedIn: "साइन इन आहे",
  installGuide: "इन्स्टॉल मार्गदर्शक",
  accounts: {
    title: "खाती आणि प्राधान्य",
    intro: "या CLI साठी आणखी खाती जोडा. एजंट ती वरून खाली वापरतो, आणि एखादे खाते वापर मर्यादेला पोहोचले की तेच उत्तर पुढच्या खात्याने सुरू ठेवतो.",
    defaultName: "डीफॉल्ट खाते",
    nextUp: "पुढची उत्तरे \"{{name}}\" वापरतील.",
    noneUsable: "आत्ता कोणतेही खाते उत्तर देऊ शकत नाही. साइन इन करा किंवा एखादे खाते चालू करा.",
    labelPlaceholder: "खात्याचे नाव (उदा. काम)",
    active: "वापरात",
    defaultBadge: "तुमचे नेहमीचे साइन-इन",
    limitedUntil: "{{time}} पर्यंत मर्यादा",
    skippedUntil: "साइन-इन अयशस्वी, {{time}} पर्यंत वगळले",
    retry: "पुन्हा प्रयत्न करा",
    useNow: "हे खाते वापरा",
    enabled: "हे खाते वापरा",
    moveUp: "वर हलवा",
    moveDown: "खाली हलवा",
    signIn: "या खात्यात साइन इन करा",
    add: "खाते जोडा",
    removeConfirm: "\"{{name}}\" काढायचे? या संगणकावरील त्याचे साइन-इनही पुसले जाईल.",
    note: "फक्त तुमची स्वतःची खाती जोडा. अनेक खाती वापरण्याबाबत प्रत्येक पुरवठादाराचे स्वतःचे नियम असतात, त्यामुळे त्यांच्या अटी तपासा.",
  },
};

export default clis;
