import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/mr";
import running from "./running/mr";
import details from "./details/mr";
import origin from "./origin/mr";
import agents from "./agents/mr";
import character from "./character/mr";
import engine from "./engine/mr";
import mode from "./mode/mr";
import memory from "./memory/mr";
import skills from "./skills/mr";
import settings from "./settings/mr";
import provider from "./provider/mr";
import tools from "./tools/mr";
import mcp from "./mcp/mr";
import schedules from "./schedules/mr";
import weekday from "./weekday/mr";
import setup from "./setup/mr";
import signin from "./signin/mr";
import clis from "./clis/mr";
import office from "./office/mr";
import kits from "./kits/mr";
import weekly from "./weekly/mr";
import welcome from "./welcome/mr";
import monitor from "./monitor/mr";
import bots from "./bots/mr";
import messengers from "./messengers/mr";
import phone from "./phone/mr";
import mailAccounts from "./mailAccounts/mr";
import cloud from "./cloud/mr";
import remote from "./remote/mr";

const mr: Shape<English> = {
  app: { name: "Vantrel", tagline: "तुमच्या स्वतःच्या संगणकावरील वैयक्तिक एजंट" },
  nav: {
    menu: "मेनू",
    chat: "चॅट",
    office: "ऑफिस",
    memory: "स्मृती",
    kits: "किट",
    skills: "कौशल्ये",
    schedules: "वेळापत्रके",
    bots: "बॉट",
    cloud: "क्लाउड",
    settings: "सेटिंग्ज",
    agent: "एजंट",
    running: "चालू आहे",
    account: "खाते",
    sessions: "संभाषणे",
    today: "आज",
    yesterday: "काल",
    week: "मागील 7 दिवस",
    older: "जुनी",
    noSessions: "अजून कोणतेही संभाषण नाही",
    noResults: "काहीही जुळले नाही",
    botsRunning: "{{names}} बॉट चालू आहे",
    creditsShort: "{{credits}} क्रेडिट",
    agents: "एजंट",
    addAgent: "जोडा",
    newSession: "नवीन सत्र",
    search: "संभाषणे शोधा",
    delete: "संभाषण हटवा",
    deleteConfirm: "हे संभाषण हटवायचे? हे पूर्ववत करता येणार नाही.",
  },
  account: {
    ...signin,
    signIn: "साइन इन करा",
    expired: "तुमचे Quorvane सत्र संपले. क्रेडिट वापरण्यासाठी पुन्हा साइन इन करा.",
    browserDoneTitle: "साइन इन झाले",
    browserDoneBody: "तुम्ही हा टॅब बंद करून Vantrel वर परत जाऊ शकता.",
    browserErrorTitle: "साइन इन अयशस्वी",
    browserErrorBody: "Vantrel वर परत जा आणि पुन्हा प्रयत्न करा.",
    signInUnavailable: "या बिल्डमध्ये साइन इन अजून उपलब्ध नाही.",
    cancel: "रद्द करा",
  },
  update: {
    checkFailed: "अपडेट तपासता आले नाहीत.",
    off: "या बिल्डमध्ये अपडेट बंद आहेत. नवीन आवृत्त्या जिथून Vantrel ची ही प्रत मिळाली तिथूनच मिळतील.",
    packaged: "Vantrel येथे स्वतः अपडेट होऊ शकत नाही. ही आवृत्ती जशी इन्स्टॉल केली तशीच नवीन आवृत्ती इन्स्टॉल करा, उदा. पॅकेज मॅनेजरने.",
    upToDate: "तुम्ही नवीनतम आवृत्ती वापरत आहात.",
    failed: "अपडेट इंस्टॉल करता आले नाही. पुन्हा प्रयत्न करा किंवा Vantrel च्या वेबसाइटवरून डाउनलोड करा.",
    downloading: "डाउनलोड होत आहे… {{percent}}%",
    available: "आवृत्ती {{version}} उपलब्ध आहे",
    installing: "इंस्टॉल होत आहे. अ‍ॅप पुन्हा सुरू होईल.",
    hint: "अ‍ॅप पुन्हा सुरू होत असताना चालू कामे थांबतात.",
    install: "आता अपडेट करा",
    download: "अपडेट डाउनलोड करा",
    checking: "तपासत आहे…",
    check: "अपडेट तपासा",
    downloadFailed: "डाउनलोड अयशस्वी झाले: {{reason}}",
    verifyFailed: "डाउनलोड केलेली फाइल रिलीझशी जुळली नाही.",
  },
  connection: {
    downTitle: "Vantrel चालू नाही",
    downBody: "आधी जिथे सुरू केले होते तिथेच ते पुन्हा सुरू करा आणि ते दाखवत असलेला नवा पत्ता नव्या टॅबमध्ये उघडा. तुम्ही लिहिलेले फक्त याच टॅबमध्ये आहे: हवे ते इथून नव्या टॅबमध्ये कॉपी करा.",
    down: "Vantrel चालू नाही. ते पुन्हा सुरू करा आणि ते दाखवत असलेला नवा पत्ता उघडा.",
    restartingTitle: "अपडेट पूर्ण करण्यासाठी Vantrel पुन्हा सुरू होत आहे",
    restartingBody: "जिथे ते सुरू केले होते तिथे नवा पत्ता दिसेल. पुढे जाण्यासाठी तो पत्ता उघडा.",
    replacedTitle: "Vantrel पुन्हा सुरू केले गेले",
    updatedTitle: "Vantrel नव्या आवृत्तीसह पुन्हा सुरू झाले",
    replacedBody: "हा टॅब आधीच्या सुरुवातीचा आहे. जिथे Vantrel सुरू केले होते तिथे नवा पत्ता दाखवला आहे: तोच उघडा.",
    replaced: "Vantrel पुन्हा सुरू केले गेले. जिथे ते सुरू केले होते तिथे दाखवलेला नवा पत्ता उघडा.",
    stalledTitle: "Vantrel या टॅबला उत्तर देत नाही",
    stalledBody: "या टॅबच्या विनंत्या थांबून आहेत आणि एकालाही उत्तर मिळालेले नाही. या ब्राउझरमध्ये Vantrel चे अनेक टॅब उघडे असतील तर त्यांपैकी काही बंद करा; Vantrel ने उत्तर दिल्यावर हा टॅब आपोआप पुढे चालेल.",
  },
  tab: {
    tooLarge: "{{name}} {{mb}} MB पेक्षा मोठी आहे",
    folderTitle: "फोल्डर निवडा",
    folderBody: "Vantrel चालू असलेल्या संगणकावरील फोल्डरचा मार्ग लिहा.",
    folderPlaceholder: "/home/you/project",
    folderChoose: "हा फोल्डर वापरा",
    folderNotAbsolute: "/ ने सुरू होणारा पूर्ण मार्ग लिहा (किंवा तुमच्या होम फोल्डरसाठी ~).",
    folderNotFound: "{{path}} येथे कोणताही फोल्डर नाही.",
    notAFolder: "{{path}} ही फाइल आहे, फोल्डर नाही.",
    pageBlocked: "ब्राउझरने एक पान उघडू दिले नाही.",
    openPage: "{{host}} उघडा",
    openFolderFailed: "फोल्डर इथे उघडता आले नाही. ते Vantrel चालू असलेल्या संगणकावर {{path}} येथे आहे.",
  },
  computer: { operating: "एजंट नियंत्रण करत आहे", stop: "थांबवा" },
  common: {
    close: "बंद करा",
    confirm: "पुष्टी करा",
    loading: "लोड होत आहे…",
    optional: "ऐच्छिक",
    notAvailable: "अजून उपलब्ध नाही",
    notAvailableHint: "Vantrel चा हा भाग अजून या बिल्डमध्ये समाविष्ट नाही.",
  },
  errors: {
    BUSY: "हे संभाषण अजून चालू आहे.",
    NOT_SIGNED_IN: "आधी Quorvane मध्ये साइन इन करा.",
    SIGN_IN_REQUIRED: "हे वापरण्यासाठी Quorvane मध्ये साइन इन करा.",
    INVALID_CREDENTIALS: "ईमेल किंवा पासवर्ड चुकीचा आहे.",
    INSUFFICIENT_TOKENS: "Quorvane क्रेडिट पुरेसे नाहीत.",
    TOKEN_CHECK_UNAVAILABLE: "तुमचे क्रेडिट तपासता आले नाहीत. थोड्या वेळाने पुन्हा प्रयत्न करा.",
    CLAUDE_NOT_INSTALLED: "Claude Code इंस्टॉल केलेले नाही. सेटिंग्ज > इंजिन पहा.",
    CODEX_NOT_INSTALLED: "Codex CLI इंस्टॉल केलेले नाही. सेटिंग्ज > इंजिन पहा.",
    API_KEY_REQUIRED: "सेटिंग्ज > इंजिन मध्ये API की जोडा.",
    MODEL_REQUIRED: "सेटिंग्ज > इंजिन मध्ये मॉडेलचे नाव सेट करा.",
    INVALID_API_KEY: "API की नाकारली गेली.",
    NETWORK_ERROR: "नेटवर्क त्रुटी. तुमचे कनेक्शन तपासा.",
    INVALID_BOT_TOKEN: "तो बॉट टोकन चालला नाही.",
    KEYCHAIN_UNAVAILABLE: "सिस्टम कीचेनमध्ये जतन करता आले नाही.",
    SIGN_IN_CANCELLED: "साइन इन रद्द केले.",
    SIGN_IN_TIMEOUT: "साइन इनला खूप वेळ लागला.",
    CONNECTOR_EXPIRED: "Quorvane कनेक्शन संपले. सेटिंग्जमध्ये पुन्हा कनेक्ट करा.",
    VALIDATION_ERROR: "दर्शवलेली मूल्ये तपासा.",
    CLI_AUTH:
      "Claude Code मध्ये साइन इन नाही. टर्मिनल उघडा, `claude` चालवा आणि तुमच्या Claude प्लॅनने साइन इन करा.",
    CODEX_AUTH: "Codex मध्ये साइन इन नाही. टर्मिनल उघडा आणि `codex login` चालवा.",
    CLI_FAILED: "इंजिन त्रुटीमुळे थांबले. तपशील खाली आहेत.",
    MCP_SERVER_FAILED: "MCP सर्व्हरपर्यंत पोहोचता आले नाही.",
    LOCAL_SERVER_DOWN: "लोकल मॉडेल सर्व्हर चालू नाही. अ‍ॅप उघडा आणि पुन्हा प्रयत्न करा.",
    NO_AGENT: "आधी एक एजंट तयार करा.",
    NO_ENGINE: "या एजंटला कोणतेही इंजिन नाही. एजंटच्या सेटिंग्जमध्ये एक जोडा.",
    NO_ENGINE_READY: "या एजंटचे कोणतेही इंजिन उत्तर देऊ शकले नाही. इंजिन प्राधान्य तपासा.",
    CLI_LIMIT:
      "या खात्याने वापर मर्यादा गाठली. आपोआप पुढे चालू ठेवण्यासाठी सेटिंग्ज > इंजिन मध्ये दुसरे खाते जोडा.",
    NO_CLI_ACCOUNT:
      "या CLI ची सर्व खाती बंद आहेत किंवा साइन इन नाहीत. सेटिंग्ज > इंजिन तपासा.",
    TOO_MANY_ACCOUNTS: "प्रत्येक CLI साठी तुम्ही जास्तीत जास्त 10 खाती जोडू शकता.",
    STEP_LIMIT: 'पूर्ण होण्यापूर्वी 40 पायऱ्यांनंतर थांबले. पुढे जाण्यासाठी "continue" पाठवा.',
    USER_INTERRUPTED: "तुम्ही संगणक नियंत्रित करणाऱ्या एजंटला थांबवले.",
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

export default mr;
