import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/te";
import running from "./running/te";
import details from "./details/te";
import origin from "./origin/te";
import agents from "./agents/te";
import character from "./character/te";
import engine from "./engine/te";
import mode from "./mode/te";
import memory from "./memory/te";
import skills from "./skills/te";
import settings from "./settings/te";
import provider from "./provider/te";
import tools from "./tools/te";
import mcp from "./mcp/te";
import schedules from "./schedules/te";
import weekday from "./weekday/te";
import setup from "./setup/te";
import signin from "./signin/te";
import clis from "./clis/te";
import office from "./office/te";
import kits from "./kits/te";
import weekly from "./weekly/te";
import welcome from "./welcome/te";
import monitor from "./monitor/te";
import bots from "./bots/te";
import messengers from "./messengers/te";
import phone from "./phone/te";
import mailAccounts from "./mailAccounts/te";
import cloud from "./cloud/te";
import remote from "./remote/te";

const te: Shape<English> = {
  app: { name: "Vantrel", tagline: "మీ సొంత కంప్యూటర్‌లో వ్యక్తిగత ఏజెంట్లు" },
  nav: {
    menu: "మెనూ",
    chat: "చాట్",
    office: "ఆఫీస్",
    memory: "మెమరీ",
    kits: "కిట్లు",
    skills: "నైపుణ్యాలు",
    schedules: "షెడ్యూళ్లు",
    bots: "బాట్లు",
    cloud: "క్లౌడ్",
    settings: "సెట్టింగ్‌లు",
    agent: "ఏజెంట్",
    running: "నడుస్తోంది",
    account: "ఖాతా",
    sessions: "సంభాషణలు",
    today: "ఈ రోజు",
    yesterday: "నిన్న",
    week: "గత 7 రోజులు",
    older: "పాతవి",
    noSessions: "ఇంకా సంభాషణలు లేవు",
    noResults: "సరిపోలినవి లేవు",
    botsRunning: "{{names}} బాట్ నడుస్తోంది",
    creditsShort: "{{credits}} క్రెడిట్",
    agents: "ఏజెంట్లు",
    addAgent: "జోడించు",
    newSession: "కొత్త సెషన్",
    search: "సంభాషణలను వెతకండి",
    delete: "సంభాషణను తొలగించు",
    deleteConfirm: "ఈ సంభాషణను తొలగించాలా? దీన్ని రద్దు చేయలేరు.",
  },
  account: {
    ...signin,
    signIn: "సైన్ ఇన్",
    expired: "మీ Quorvane సెషన్ గడువు ముగిసింది. క్రెడిట్లు వాడటానికి మళ్లీ సైన్ ఇన్ చేయండి.",
    browserDoneTitle: "సైన్ ఇన్ అయింది",
    browserDoneBody: "ఈ ట్యాబ్‌ను మూసివేసి Vantrel కు తిరిగి వెళ్లవచ్చు.",
    browserErrorTitle: "సైన్ ఇన్ విఫలమైంది",
    browserErrorBody: "Vantrel కు తిరిగి వెళ్లి మళ్లీ ప్రయత్నించండి.",
    signInUnavailable: "ఈ బిల్డ్‌లో సైన్ ఇన్ ఇంకా అందుబాటులో లేదు.",
    cancel: "రద్దు చేయండి",
  },
  update: {
    checkFailed: "అప్‌డేట్‌ల కోసం తనిఖీ చేయలేకపోయాం.",
    off: "ఈ బిల్డ్\u200cలో అప్\u200cడేట్\u200cలు ఆఫ్\u200cలో ఉన్నాయి. కొత్త వెర్షన్\u200cలు ఈ Vantrel కాపీని ఎక్కడ నుండి పొందారో అక్కడి నుండే వస్తాయి.",
    packaged: "Vantrel ఇక్కడ తనను తాను అప్\u200cడేట్ చేసుకోలేదు. దీన్ని ఇన్\u200cస్టాల్ చేసిన విధంగానే (ఉదా. ప్యాకేజ్ మేనేజర్\u200cతో) కొత్త వెర్షన్\u200cను ఇన్\u200cస్టాల్ చేయండి.",
    upToDate: "మీరు తాజా వెర్షన్‌లో ఉన్నారు.",
    failed: "అప్‌డేట్‌ను ఇన్‌స్టాల్ చేయలేకపోయాం. మళ్లీ ప్రయత్నించండి, లేదా Vantrel వెబ్‌సైట్ నుండి డౌన్‌లోడ్ చేయండి.",
    downloading: "డౌన్‌లోడ్ అవుతోంది… {{percent}}%",
    available: "వెర్షన్ {{version}} అందుబాటులో ఉంది",
    installing: "ఇన్‌స్టాల్ అవుతోంది. యాప్ మళ్లీ ప్రారంభమవుతుంది.",
    hint: "యాప్ మళ్లీ ప్రారంభమయ్యే సమయంలో నడుస్తున్న పనులు ఆగిపోతాయి.",
    install: "ఇప్పుడే అప్‌డేట్ చేయి",
    download: "అప్‌డేట్ డౌన్‌లోడ్ చేయి",
    checking: "తనిఖీ చేస్తోంది…",
    check: "అప్‌డేట్‌ల కోసం తనిఖీ చేయి",
    downloadFailed: "డౌన్‌లోడ్ విఫలమైంది: {{reason}}",
    verifyFailed: "డౌన్‌లోడ్ చేసిన ఫైల్ విడుదలతో సరిపోలలేదు.",
  },
  connection: {
    downTitle: "Vantrel నడవడం లేదు",
    downBody: "ఇంతకు ముందు ప్రారంభించిన చోటే మళ్లీ ప్రారంభించి, అది చూపించే కొత్త చిరునామాను కొత్త ట్యాబ్‌లో తెరవండి. మీరు టైప్ చేసింది ఈ ట్యాబ్‌లో మాత్రమే ఉంటుంది: కావలసినదాన్ని ఇక్కడి నుంచి కొత్త ట్యాబ్‌కు కాపీ చేసుకోండి.",
    down: "Vantrel నడవడం లేదు. మళ్లీ ప్రారంభించి, అది చూపించే కొత్త చిరునామాను తెరవండి.",
    restartingTitle: "అప్డేట్ పూర్తి చేయడానికి Vantrel మళ్లీ ప్రారంభమవుతోంది",
    restartingBody: "ప్రారంభించిన చోట కొత్త చిరునామా కనిపిస్తుంది. కొనసాగడానికి ఆ చిరునామాను తెరవండి.",
    replacedTitle: "Vantrel మళ్లీ ప్రారంభించబడింది",
    updatedTitle: "Vantrel కొత్త వెర్షన్‌తో మళ్లీ ప్రారంభమైంది",
    replacedBody: "ఈ ట్యాబ్ మునుపటి ప్రారంభానికి చెందినది. Vantrel ప్రారంభించిన చోట కొత్త చిరునామా చూపబడింది: దాన్ని తెరవండి.",
    replaced: "Vantrel మళ్లీ ప్రారంభించబడింది. ప్రారంభించిన చోట చూపిన కొత్త చిరునామాను తెరవండి.",
    stalledTitle: "Vantrel ఈ ట్యాబ్‌కు స్పందించడం లేదు",
    stalledBody: "ఈ ట్యాబ్ అభ్యర్థనలు వేచి ఉన్నాయి, దేనికీ జవాబు రాలేదు. ఈ బ్రౌజర్‌లో Vantrel ట్యాబ్‌లు చాలా తెరిచి ఉంటే, కొన్నింటిని మూసివేయండి; Vantrel స్పందించగానే ఈ ట్యాబ్ దానంతట అదే కొనసాగుతుంది.",
  },
  tab: {
    tooLarge: "{{name}} {{mb}} MB కంటే పెద్దది",
    folderTitle: "ఫోల్డర్‌ను ఎంచుకోండి",
    folderBody: "Vantrel నడుస్తున్న కంప్యూటర్‌లోని ఫోల్డర్ పాత్‌ను టైప్ చేయండి.",
    folderPlaceholder: "/home/you/project",
    folderChoose: "ఈ ఫోల్డర్‌ను ఉపయోగించు",
    folderNotAbsolute: "/ తో మొదలయ్యే పూర్తి పాత్‌ను టైప్ చేయండి (మీ హోమ్ ఫోల్డర్‌కు ~).",
    folderNotFound: "{{path}} వద్ద ఫోల్డర్ ఏదీ లేదు.",
    notAFolder: "{{path}} ఫైల్, ఫోల్డర్ కాదు.",
    pageBlocked: "ఒక పేజీ తెరుచుకోకుండా బ్రౌజర్ ఆపింది.",
    openPage: "{{host}} తెరువు",
    openFolderFailed: "ఫోల్డర్‌ను ఇక్కడ తెరవలేకపోయాం. అది Vantrel నడుస్తున్న కంప్యూటర్‌లో {{path}} లో ఉంది.",
  },
  computer: { operating: "ఏజెంట్ నియంత్రిస్తోంది", stop: "ఆపు" },
  common: {
    close: "మూసివేయి",
    confirm: "నిర్ధారించు",
    loading: "లోడ్ అవుతోంది…",
    optional: "ఐచ్ఛికం",
    notAvailable: "ఇంకా అందుబాటులో లేదు",
    notAvailableHint: "Vantrel లోని ఈ భాగం ఇంకా ఈ బిల్డ్‌లో చేర్చబడలేదు.",
  },
  errors: {
    BUSY: "ఈ సంభాషణ ఇంకా నడుస్తోంది.",
    NOT_SIGNED_IN: "ముందుగా Quorvane లో సైన్ ఇన్ చేయండి.",
    SIGN_IN_REQUIRED: "దీన్ని వాడటానికి Quorvane లో సైన్ ఇన్ చేయండి.",
    INVALID_CREDENTIALS: "ఇమెయిల్ లేదా పాస్‌వర్డ్ తప్పు.",
    INSUFFICIENT_TOKENS: "సరిపడా Quorvane క్రెడిట్లు లేవు.",
    TOKEN_CHECK_UNAVAILABLE: "మీ క్రెడిట్లను తనిఖీ చేయలేకపోయాం. కొద్దిసేపటి తర్వాత ప్రయత్నించండి.",
    CLAUDE_NOT_INSTALLED: "Claude Code ఇన్‌స్టాల్ కాలేదు. సెట్టింగ్‌లు > ఇంజిన్లు చూడండి.",
    CODEX_NOT_INSTALLED: "Codex CLI ఇన్‌స్టాల్ కాలేదు. సెట్టింగ్‌లు > ఇంజిన్లు చూడండి.",
    API_KEY_REQUIRED: "సెట్టింగ్‌లు > ఇంజిన్లు లో API కీని జోడించండి.",
    MODEL_REQUIRED: "సెట్టింగ్‌లు > ఇంజిన్లు లో మోడల్ పేరు ఇవ్వండి.",
    INVALID_API_KEY: "API కీ తిరస్కరించబడింది.",
    NETWORK_ERROR: "నెట్‌వర్క్ లోపం. మీ కనెక్షన్‌ను తనిఖీ చేయండి.",
    INVALID_BOT_TOKEN: "ఆ బాట్ టోకెన్ పని చేయలేదు.",
    KEYCHAIN_UNAVAILABLE: "సిస్టమ్ కీచెయిన్‌లో సేవ్ చేయలేకపోయాం.",
    SIGN_IN_CANCELLED: "సైన్ ఇన్ రద్దు చేయబడింది.",
    SIGN_IN_TIMEOUT: "సైన్ ఇన్‌కు చాలా సమయం పట్టింది.",
    CONNECTOR_EXPIRED: "Quorvane కనెక్షన్ గడువు ముగిసింది. సెట్టింగ్‌లలో మళ్లీ కనెక్ట్ చేయండి.",
    VALIDATION_ERROR: "గుర్తించిన విలువలను తనిఖీ చేయండి.",
    CLI_AUTH:
      "Claude Code లో సైన్ ఇన్ కాలేదు. టెర్మినల్ తెరిచి `claude` నడిపి, మీ Claude ప్లాన్‌తో సైన్ ఇన్ చేయండి.",
    CODEX_AUTH: "Codex లో సైన్ ఇన్ కాలేదు. టెర్మినల్ తెరిచి `codex login` నడపండి.",
    CLI_FAILED: "ఇంజిన్ లోపంతో ఆగిపోయింది. వివరాలు క్రింద ఉన్నాయి.",
    MCP_SERVER_FAILED: "ఒక MCP సర్వర్‌ను చేరుకోలేకపోయాం.",
    LOCAL_SERVER_DOWN: "లోకల్ మోడల్ సర్వర్ నడవడం లేదు. యాప్‌ను తెరిచి మళ్లీ ప్రయత్నించండి.",
    NO_AGENT: "ముందుగా ఒక ఏజెంట్‌ను సృష్టించండి.",
    NO_ENGINE: "ఈ ఏజెంట్‌కు ఇంజిన్ లేదు. ఏజెంట్ సెట్టింగ్‌లలో ఒకదాన్ని జోడించండి.",
    NO_ENGINE_READY:
      "ఈ ఏజెంట్ ఇంజిన్లలో ఏదీ సమాధానం ఇవ్వలేకపోయింది. దాని ఇంజిన్ ప్రాధాన్యతను తనిఖీ చేయండి.",
    CLI_LIMIT:
      "ఈ ఖాతా వినియోగ పరిమితిని చేరుకుంది. స్వయంచాలకంగా కొనసాగడానికి సెట్టింగ్‌లు > ఇంజిన్లు లో మరో ఖాతాను జోడించండి.",
    NO_CLI_ACCOUNT:
      "ఈ CLI యొక్క అన్ని ఖాతాలు ఆఫ్‌లో ఉన్నాయి లేదా సైన్ ఇన్ కాలేదు. సెట్టింగ్‌లు > ఇంజిన్లు తనిఖీ చేయండి.",
    TOO_MANY_ACCOUNTS: "ప్రతి CLI కి గరిష్టంగా 10 ఖాతాలు జోడించవచ్చు.",
    STEP_LIMIT: 'పూర్తి కాకముందే 40 దశల తర్వాత ఆగింది. కొనసాగించడానికి "continue" పంపండి.',
    USER_INTERRUPTED: "కంప్యూటర్‌ను నియంత్రిస్తున్న ఏజెంట్‌ను మీరు ఆపారు.",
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

export default te;
