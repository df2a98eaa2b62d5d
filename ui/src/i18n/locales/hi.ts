import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/hi";
import running from "./running/hi";
import details from "./details/hi";
import origin from "./origin/hi";
import agents from "./agents/hi";
import character from "./character/hi";
import engine from "./engine/hi";
import mode from "./mode/hi";
import memory from "./memory/hi";
import skills from "./skills/hi";
import settings from "./settings/hi";
import provider from "./provider/hi";
import tools from "./tools/hi";
import mcp from "./mcp/hi";
import schedules from "./schedules/hi";
import weekday from "./weekday/hi";
import setup from "./setup/hi";
import signin from "./signin/hi";
import clis from "./clis/hi";
import office from "./office/hi";
import kits from "./kits/hi";
import weekly from "./weekly/hi";
import welcome from "./welcome/hi";
import monitor from "./monitor/hi";
import bots from "./bots/hi";
import messengers from "./messengers/hi";
import phone from "./phone/hi";
import mailAccounts from "./mailAccounts/hi";
import cloud from "./cloud/hi";
import remote from "./remote/hi";

const hi: Shape<English> = {
  app: { name: "Vantrel", tagline: "आपके अपने कंप्यूटर पर निजी एजेंट" },
  nav: {
    menu: "मेनू",
    chat: "चैट",
    office: "ऑफ़िस",
    memory: "मेमोरी",
    kits: "किट",
    skills: "कौशल",
    schedules: "शेड्यूल",
    bots: "बॉट",
    cloud: "क्लाउड",
    settings: "सेटिंग्स",
    agent: "एजेंट",
    running: "चल रहा है",
    account: "खाता",
    sessions: "बातचीत",
    today: "आज",
    yesterday: "कल",
    week: "पिछले 7 दिन",
    older: "पुराने",
    noSessions: "अभी कोई बातचीत नहीं",
    noResults: "कोई मिलान नहीं",
    botsRunning: "{{names}} बॉट चल रहा है",
    creditsShort: "{{credits}} क्रेडिट",
    agents: "एजेंट",
    addAgent: "जोड़ें",
    newSession: "नया सत्र",
    search: "बातचीत खोजें",
    delete: "बातचीत हटाएँ",
    deleteConfirm: "यह बातचीत हटाएँ? इसे वापस नहीं लाया जा सकता।",
  },
  account: {
    ...signin,
    signIn: "साइन इन करें",
    expired: "आपका Quorvane सत्र समाप्त हो गया। क्रेडिट इस्तेमाल करने के लिए फिर से साइन इन करें।",
    browserDoneTitle: "साइन इन हो गया",
    browserDoneBody: "आप यह टैब बंद करके Vantrel पर लौट सकते हैं।",
    browserErrorTitle: "साइन इन विफल रहा",
    browserErrorBody: "Vantrel पर लौटें और फिर से कोशिश करें।",
    signInUnavailable: "इस बिल्ड में साइन इन अभी उपलब्ध नहीं है।",
    cancel: "रद्द करें",
  },
  update: {
    checkFailed: "अपडेट की जाँच नहीं हो सकी।",
    off: "इस बिल्ड में अपडेट बंद हैं। नए संस्करण वहीं से मिलेंगे जहाँ से आपको Vantrel की यह प्रति मिली।",
    packaged: "Vantrel यहाँ खुद को अपडेट नहीं कर सकता। नया संस्करण वैसे ही इंस्टॉल करें जैसे यह किया था, जैसे पैकेज मैनेजर से।",
    upToDate: "आप नवीनतम संस्करण पर हैं।",
    failed: "अपडेट इंस्टॉल नहीं हो सका। फिर से कोशिश करें, या Vantrel की वेबसाइट से डाउनलोड करें।",
    downloading: "डाउनलोड हो रहा है… {{percent}}%",
    available: "वर्ज़न {{version}} उपलब्ध है",
    installing: "इंस्टॉल हो रहा है। ऐप फिर से शुरू होगा।",
    hint: "ऐप के फिर से शुरू होने तक चल रहे काम रुक जाते हैं।",
    install: "अभी अपडेट करें",
    download: "अपडेट डाउनलोड करें",
    checking: "जाँच हो रही है…",
    check: "अपडेट देखें",
    downloadFailed: "डाउनलोड नहीं हो सका: {{reason}}",
    verifyFailed: "डाउनलोड की गई फ़ाइल रिलीज़ से मेल नहीं खाती।",
  },
  connection: {
    downTitle: "Vantrel नहीं चल रहा है",
    downBody: "जहाँ आपने इसे पहले शुरू किया था, वहीं इसे फिर से शुरू करें और जो नया पता दिखे उसे नए टैब में खोलें। आपने जो लिखा है वह सिर्फ़ इसी टैब में है: जो चाहिए उसे यहाँ से नए टैब में कॉपी कर लें।",
    down: "Vantrel नहीं चल रहा है। इसे फिर से शुरू करें और जो नया पता दिखे उसे खोलें।",
    restartingTitle: "अपडेट पूरा करने के लिए Vantrel फिर से शुरू हो रहा है",
    restartingBody: "जहाँ इसे शुरू किया गया था वहाँ एक नया पता दिखेगा। आगे बढ़ने के लिए वह पता खोलें।",
    replacedTitle: "Vantrel फिर से शुरू किया गया",
    updatedTitle: "Vantrel नए संस्करण के साथ फिर से शुरू हुआ",
    replacedBody: "यह टैब पिछली बार शुरू किए गए Vantrel का है। जहाँ Vantrel शुरू किया गया था वहाँ एक नया पता दिखाया गया है: वही खोलें।",
    replaced: "Vantrel फिर से शुरू किया गया। जहाँ इसे शुरू किया गया था वहाँ दिखाया गया नया पता खोलें।",
    stalledTitle: "Vantrel इस टैब को जवाब नहीं दे रहा",
    stalledBody: "इस टैब के अनुरोध रुके हुए हैं और किसी का जवाब नहीं मिला है। अगर इस ब्राउज़र में Vantrel के कई टैब खुले हैं, तो उनमें से कुछ बंद करें; Vantrel के जवाब देते ही यह टैब अपने-आप आगे चलेगा।",
  },
  tab: {
    tooLarge: "{{name}} {{mb}} MB से बड़ी है",
    folderTitle: "फ़ोल्डर चुनें",
    folderBody: "उस कंप्यूटर पर किसी फ़ोल्डर का पथ लिखें जिस पर Vantrel चल रहा है।",
    folderPlaceholder: "/home/you/project",
    folderChoose: "यह फ़ोल्डर इस्तेमाल करें",
    folderNotAbsolute: "/ से शुरू होने वाला पूरा पथ लिखें (या अपने होम फ़ोल्डर के लिए ~)।",
    folderNotFound: "{{path}} पर कोई फ़ोल्डर नहीं है।",
    notAFolder: "{{path}} फ़ोल्डर नहीं, फ़ाइल है।",
    pageBlocked: "ब्राउज़र ने एक पेज खुलने से रोक दिया।",
    openPage: "{{host}} खोलें",
    openFolderFailed: "फ़ोल्डर यहाँ नहीं खुल सका। यह उस कंप्यूटर पर {{path}} में है जहाँ Vantrel चल रहा है।",
  },
  computer: { operating: "एजेंट नियंत्रण कर रहा है", stop: "रोकें" },
  common: {
    close: "बंद करें",
    confirm: "पुष्टि करें",
    loading: "लोड हो रहा है…",
    optional: "वैकल्पिक",
    notAvailable: "अभी उपलब्ध नहीं",
    notAvailableHint: "Vantrel का यह हिस्सा अभी इस बिल्ड में शामिल नहीं है।",
  },
  errors: {
    BUSY: "यह बातचीत अभी भी चल रही है।",
    NOT_SIGNED_IN: "पहले Quorvane में साइन इन करें।",
    SIGN_IN_REQUIRED: "इसे इस्तेमाल करने के लिए Quorvane में साइन इन करें।",
    INVALID_CREDENTIALS: "ईमेल या पासवर्ड गलत है।",
    INSUFFICIENT_TOKENS: "Quorvane क्रेडिट पर्याप्त नहीं हैं।",
    TOKEN_CHECK_UNAVAILABLE: "आपके क्रेडिट जाँचे नहीं जा सके। थोड़ी देर में फिर कोशिश करें।",
    CLAUDE_NOT_INSTALLED: "Claude Code इंस्टॉल नहीं है। सेटिंग्स > इंजन देखें।",
    CODEX_NOT_INSTALLED: "Codex CLI इंस्टॉल नहीं है। सेटिंग्स > इंजन देखें।",
    API_KEY_REQUIRED: "सेटिंग्स > इंजन में API कुंजी जोड़ें।",
    MODEL_REQUIRED: "सेटिंग्स > इंजन में मॉडल का नाम सेट करें।",
    INVALID_API_KEY: "API कुंजी अस्वीकार कर दी गई।",
    NETWORK_ERROR: "नेटवर्क त्रुटि। अपना कनेक्शन जाँचें।",
    INVALID_BOT_TOKEN: "वह बॉट टोकन काम नहीं किया।",
    KEYCHAIN_UNAVAILABLE: "सिस्टम कीचेन में सहेजा नहीं जा सका।",
    SIGN_IN_CANCELLED: "साइन इन रद्द कर दिया गया।",
    SIGN_IN_TIMEOUT: "साइन इन में बहुत समय लगा।",
    CONNECTOR_EXPIRED: "Quorvane कनेक्शन समाप्त हो गया। सेटिंग्स में फिर से कनेक्ट करें।",
    VALIDATION_ERROR: "चिह्नित मान जाँचें।",
    CLI_AUTH:
      "Claude Code में साइन इन नहीं है। टर्मिनल खोलें, `claude` चलाएँ और अपने Claude प्लान से साइन इन करें।",
    CODEX_AUTH: "Codex में साइन इन नहीं है। टर्मिनल खोलें और `codex login` चलाएँ।",
    CLI_FAILED: "इंजन एक त्रुटि के साथ रुक गया। विवरण नीचे है।",
    MCP_SERVER_FAILED: "किसी MCP सर्वर तक पहुँचा नहीं जा सका।",
    LOCAL_SERVER_DOWN: "लोकल मॉडल सर्वर नहीं चल रहा है। ऐप खोलें और फिर से कोशिश करें।",
    NO_AGENT: "पहले एक एजेंट बनाएँ।",
    NO_ENGINE: "इस एजेंट का कोई इंजन नहीं है। एजेंट की सेटिंग्स में एक जोड़ें।",
    NO_ENGINE_READY: "इस एजेंट का कोई भी इंजन जवाब नहीं दे सका। इसकी इंजन प्राथमिकता जाँचें।",
    CLI_LIMIT:
      "यह खाता अपनी उपयोग सीमा तक पहुँच गया है। अपने-आप जारी रखने के लिए सेटिंग्स > इंजन में दूसरा खाता जोड़ें।",
    NO_CLI_ACCOUNT:
      "इस CLI के सभी खाते बंद हैं या साइन इन नहीं हैं। सेटिंग्स > इंजन जाँचें।",
    TOO_MANY_ACCOUNTS: "आप हर CLI के लिए अधिकतम 10 खाते जोड़ सकते हैं।",
    STEP_LIMIT: 'पूरा होने से पहले 40 चरणों के बाद रुक गया। जारी रखने के लिए "continue" भेजें।',
    USER_INTERRUPTED: "आपने कंप्यूटर नियंत्रित कर रहे एजेंट को रोक दिया।",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default hi;
