import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "కనెక్ట్ అయింది. ఇప్పుడు సంభాషణ ప్రారంభించవచ్చు.",
  servicesTitle: "Quorvane సేవలను కనెక్ట్ చేయండి",
  servicesBody: "ఆ తర్వాత ఏజెంట్ Quorvane సేవలను (డాక్యుమెంట్‌లు, స్టోరేజ్, స్లైడ్‌లు, క్యాలెండర్, Velm చిత్రాలు మరియు మరిన్ని) ఉపయోగించగలదు. ఆమోదం కోసం బ్రౌజర్ ఒకసారి తెరుచుకుంటుంది.",
  waitingBrowser: "మీ బ్రౌజర్‌లో సైన్-ఇన్‌ను ఆమోదించండి…",
  openSignIn: "బ్రౌజర్ తెరుచుకోలేదా? సైన్-ఇన్ పేజీని తెరవండి",
  codeHint: "పేజీలో కోడ్ కనిపిస్తే, దాన్ని ఇక్కడ అతికించండి.",
  codePlaceholder: "సైన్-ఇన్ పేజీలోని కోడ్",
  submitCode: "పంపు",
  cancel: "రద్దు చేయి",
  installNotFound: "ఇన్‌స్టాల్ పూర్తయింది కానీ యాప్‌కు ప్రోగ్రామ్ దొరకలేదు. మళ్లీ తనిఖీ చేయి నొక్కండి, లేదా సెట్టింగ్‌లలో దాని పాత్ ఇవ్వండి.",
  openai: "వేరే OpenAI-అనుకూల సర్వరా? సెట్టింగ్‌లలో దాని చిరునామా, మోడల్ ఇవ్వండి",
  quorvane: { body: "Quorvane‌లో సైన్ ఇన్ చేసి క్రెడిట్‌లతో వాడినంతకు చెల్లించండి. సైన్ ఇన్ తర్వాత మరో క్లిక్ Quorvane సేవలను కలుపుతుంది." },
  anthropic: { body: "Anthropic Console నుండి API కీని అతికించండి. అది మీ సిస్టమ్ కీచెయిన్‌లో నిల్వ అవుతుంది." },
  claude: {
    installing: "Claude Code ఇన్‌స్టాల్ అవుతోంది…",
    approveHint: "మీ Pro లేదా Max ప్లాన్ ఉన్న Claude ఖాతాతో సైన్ ఇన్ చేసి, ఇక్కడికి తిరిగి రండి.",
    installAndConnect: "ఇన్‌స్టాల్ చేసి Claudeతో సైన్ ఇన్ చేయండి",
    connect: "Claudeతో సైన్ ఇన్ చేయండి",
    installNote: "అధికారిక Claude Codeను npm నుండి మీ యూజర్ ఫోల్డర్‌లో ఇన్‌స్టాల్ చేస్తుంది. Node.js అవసరం; అడ్మిన్ హక్కులు అవసరం లేదు.",
  },
  codex: {
    installing: "Codex CLI ఇన్‌స్టాల్ అవుతోంది…",
    approveHint: "మీ ప్లాన్ ఉన్న ChatGPT ఖాతాతో సైన్ ఇన్ చేసి, ఇక్కడికి తిరిగి రండి.",
    installAndConnect: "ఇన్‌స్టాల్ చేసి ChatGPTతో సైన్ ఇన్ చేయండి",
    connect: "ChatGPTతో సైన్ ఇన్ చేయండి",
    installNote: "OpenAI అధికారిక Codex CLIని npmతో మీ యూజర్ ఫోల్డర్‌లో ఇన్‌స్టాల్ చేస్తుంది. Node.js అవసరం; అడ్మిన్ హక్కులు అవసరం లేదు.",
  },
  opencode: {
    installing: "OpenCode ఇన్‌స్టాల్ అవుతోంది…",
    installAndConnect: "OpenCode ఇన్‌స్టాల్ చేయండి",
    connect: "OpenCode ఇన్‌స్టాల్ చేయండి",
    installNote: "అధికారిక OpenCode CLIని npm నుండి మీ యూజర్ ఫోల్డర్‌లో ఇన్‌స్టాల్ చేస్తుంది, కాబట్టి Node.js అవసరం.",
  },
  recheck: "మళ్లీ తనిఖీ చేయి",
};

export default setup;
