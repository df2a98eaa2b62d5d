import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/ta";
import running from "./running/ta";
import details from "./details/ta";
import origin from "./origin/ta";
import agents from "./agents/ta";
import character from "./character/ta";
import engine from "./engine/ta";
import mode from "./mode/ta";
import memory from "./memory/ta";
import skills from "./skills/ta";
import settings from "./settings/ta";
import provider from "./provider/ta";
import tools from "./tools/ta";
import mcp from "./mcp/ta";
import schedules from "./schedules/ta";
import weekday from "./weekday/ta";
import setup from "./setup/ta";
import signin from "./signin/ta";
import clis from "./clis/ta";
import office from "./office/ta";
import kits from "./kits/ta";
import weekly from "./weekly/ta";
import welcome from "./welcome/ta";
import monitor from "./monitor/ta";
import bots from "./bots/ta";
import messengers from "./messengers/ta";
import phone from "./phone/ta";
import mailAccounts from "./mailAccounts/ta";
import cloud from "./cloud/ta";
import remote from "./remote/ta";

const ta: Shape<English> = {
  app: { name: "Vantrel", tagline: "உங்கள் சொந்த கணினியில் தனிப்பட்ட முகவர்கள்" },
  nav: {
    menu: "பட்டி",
    chat: "அரட்டை",
    office: "அலுவலகம்",
    memory: "நினைவகம்",
    kits: "தொகுப்புகள்",
    skills: "திறன்கள்",
    schedules: "அட்டவணைகள்",
    bots: "பாட்கள்",
    cloud: "கிளவுட்",
    settings: "அமைப்புகள்",
    agent: "முகவர்",
    running: "இயங்குகிறது",
    account: "கணக்கு",
    sessions: "உரையாடல்கள்",
    today: "இன்று",
    yesterday: "நேற்று",
    week: "கடந்த 7 நாட்கள்",
    older: "பழையவை",
    noSessions: "இன்னும் உரையாடல்கள் இல்லை",
    noResults: "பொருத்தம் இல்லை",
    botsRunning: "{{names}} பாட் இயங்குகிறது",
    creditsShort: "{{credits}} கிரெடிட்",
    agents: "ஏஜெண்ட்கள்",
    addAgent: "சேர்",
    newSession: "புதிய அமர்வு",
    search: "உரையாடல்களைத் தேடு",
    delete: "உரையாடலை நீக்கு",
    deleteConfirm: "இந்த உரையாடலை நீக்கவா? இதைத் திரும்பப் பெற முடியாது.",
  },
  account: {
    ...signin,
    signIn: "உள்நுழை",
    expired: "உங்கள் Quorvane அமர்வு காலாவதியானது. கிரெடிட்களைப் பயன்படுத்த மீண்டும் உள்நுழையவும்.",
    browserDoneTitle: "உள்நுழைந்தீர்கள்",
    browserDoneBody: "இந்தத் தாவலை மூடிவிட்டு Vantrel-க்குத் திரும்பலாம்.",
    browserErrorTitle: "உள்நுழைவு தோல்வியடைந்தது",
    browserErrorBody: "Vantrel-க்குத் திரும்பி மீண்டும் முயலவும்.",
    signInUnavailable: "இந்தப் பதிப்பில் உள்நுழைவு இன்னும் கிடைக்கவில்லை.",
    cancel: "ரத்துசெய்",
  },
  update: {
    checkFailed: "புதுப்பிப்புகளைச் சரிபார்க்க முடியவில்லை.",
    off: "இந்த பதிப்பில் புதுப்பிப்புகள் முடக்கப்பட்டுள்ளன. இந்த Vantrel நகலைப் பெற்ற இடத்திலிருந்தே புதிய பதிப்புகள் வரும்.",
    packaged: "Vantrel இங்கே தானாகப் புதுப்பிக்க முடியாது. இதை நிறுவிய முறையிலேயே (எ.கா. தொகுப்பு மேலாளர்) புதிய பதிப்பை நிறுவுங்கள்.",
    upToDate: "நீங்கள் சமீபத்திய பதிப்பில் உள்ளீர்கள்.",
    failed:
      "புதுப்பிப்பை நிறுவ முடியவில்லை. மீண்டும் முயலவும், அல்லது Vantrel இணையதளத்திலிருந்து பதிவிறக்கவும்.",
    downloading: "பதிவிறக்குகிறது… {{percent}}%",
    available: "பதிப்பு {{version}} கிடைக்கிறது",
    installing: "நிறுவுகிறது. ஆப் மீண்டும் தொடங்கும்.",
    hint: "ஆப் மீண்டும் தொடங்கும்போது இயங்கும் பணிகள் நிற்கும்.",
    install: "இப்போது புதுப்பி",
    download: "புதுப்பிப்பைப் பதிவிறக்கு",
    checking: "சரிபார்க்கிறது…",
    check: "புதுப்பிப்புகளைச் சரிபார்",
    downloadFailed: "பதிவிறக்கம் தோல்வியடைந்தது: {{reason}}",
    verifyFailed: "பதிவிறக்கிய கோப்பு வெளியீட்டுடன் பொருந்தவில்லை.",
  },
  connection: {
    downTitle: "Vantrel இயங்கவில்லை",
    downBody: "முன்பு தொடங்கிய இடத்திலேயே மீண்டும் தொடங்கி, அது காட்டும் புதிய முகவரியைப் புதிய தாவலில் திறக்கவும். நீங்கள் தட்டச்சு செய்தது இந்தத் தாவலில் மட்டுமே இருக்கும்: தேவையானதை இங்கிருந்து புதிய தாவலுக்கு நகலெடுக்கவும்.",
    down: "Vantrel இயங்கவில்லை. மீண்டும் தொடங்கி, அது காட்டும் புதிய முகவரியைத் திறக்கவும்.",
    restartingTitle: "புதுப்பிப்பை முடிக்க Vantrel மறுதொடக்கம் செய்கிறது",
    restartingBody: "தொடங்கிய இடத்தில் புதிய முகவரி காட்டப்படும். தொடர அந்த முகவரியைத் திறக்கவும்.",
    replacedTitle: "Vantrel மீண்டும் தொடங்கப்பட்டது",
    updatedTitle: "Vantrel புதிய பதிப்புடன் மறுதொடக்கம் ஆனது",
    replacedBody: "இந்தத் தாவல் முந்தைய தொடக்கத்திற்குரியது. Vantrel தொடங்கிய இடத்தில் புதிய முகவரி காட்டப்பட்டுள்ளது: அதைத் திறக்கவும்.",
    replaced: "Vantrel மீண்டும் தொடங்கப்பட்டது. தொடங்கிய இடத்தில் காட்டப்பட்ட புதிய முகவரியைத் திறக்கவும்.",
    stalledTitle: "Vantrel இந்தத் தாவலுக்குப் பதிலளிக்கவில்லை",
    stalledBody: "இந்தத் தாவலின் கோரிக்கைகள் காத்திருக்கின்றன, எதற்கும் பதில் வரவில்லை. இந்த உலாவியில் Vantrel-இன் பல தாவல்கள் திறந்திருந்தால், சிலவற்றை மூடுங்கள்; Vantrel பதிலளித்ததும் இந்தத் தாவல் தானாகவே தொடரும்.",
  },
  tab: {
    tooLarge: "{{name}} {{mb}} MB-ஐ விடப் பெரியது",
    folderTitle: "ஒரு கோப்புறையைத் தேர்வுசெய்க",
    folderBody: "Vantrel இயங்கும் கணினியில் உள்ள ஒரு கோப்புறையின் பாதையைத் தட்டச்சு செய்க.",
    folderPlaceholder: "/home/you/project",
    folderChoose: "இந்தக் கோப்புறையைப் பயன்படுத்து",
    folderNotAbsolute: "/ இல் தொடங்கும் முழுப் பாதையைத் தட்டச்சு செய்க (முகப்புக் கோப்புறைக்கு ~).",
    folderNotFound: "{{path}} இல் கோப்புறை எதுவும் இல்லை.",
    notAFolder: "{{path}} ஒரு கோப்பு, கோப்புறை அல்ல.",
    pageBlocked: "ஒரு பக்கம் திறப்பதை உலாவி தடுத்தது.",
    openPage: "{{host}} ஐத் திற",
    openFolderFailed: "கோப்புறையை இங்கே திறக்க முடியவில்லை. அது Vantrel இயங்கும் கணினியில் {{path}} இல் உள்ளது.",
  },
  computer: { operating: "முகவர் கட்டுப்படுத்துகிறது", stop: "நிறுத்து" },
  common: {
    close: "மூடு",
    confirm: "உறுதிப்படுத்து",
    loading: "ஏற்றுகிறது…",
    optional: "விருப்பத்தேர்வு",
    notAvailable: "இன்னும் கிடைக்கவில்லை",
    notAvailableHint: "Vantrel-இன் இந்தப் பகுதி இன்னும் இந்தப் பதிப்பில் சேர்க்கப்படவில்லை.",
  },
  errors: {
    BUSY: "இந்த உரையாடல் இன்னும் இயங்குகிறது.",
    NOT_SIGNED_IN: "முதலில் Quorvane-இல் உள்நுழையவும்.",
    SIGN_IN_REQUIRED: "இதைப் பயன்படுத்த Quorvane-இல் உள்நுழையவும்.",
    INVALID_CREDENTIALS: "மின்னஞ்சல் அல்லது கடவுச்சொல் தவறு.",
    INSUFFICIENT_TOKENS: "போதுமான Quorvane கிரெடிட்கள் இல்லை.",
    TOKEN_CHECK_UNAVAILABLE: "உங்கள் கிரெடிட்களைச் சரிபார்க்க முடியவில்லை. சிறிது நேரத்தில் முயலவும்.",
    CLAUDE_NOT_INSTALLED: "Claude Code நிறுவப்படவில்லை. அமைப்புகள் > இயந்திரங்கள் பார்க்கவும்.",
    CODEX_NOT_INSTALLED: "Codex CLI நிறுவப்படவில்லை. அமைப்புகள் > இயந்திரங்கள் பார்க்கவும்.",
    API_KEY_REQUIRED: "அமைப்புகள் > இயந்திரங்கள் இல் API விசையைச் சேர்க்கவும்.",
    MODEL_REQUIRED: "அமைப்புகள் > இயந்திரங்கள் இல் மாதிரிப் பெயரை அமைக்கவும்.",
    INVALID_API_KEY: "API விசை நிராகரிக்கப்பட்டது.",
    NETWORK_ERROR: "பிணையப் பிழை. உங்கள் இணைப்பைச் சரிபார்க்கவும்.",
    INVALID_BOT_TOKEN: "அந்த பாட் டோக்கன் வேலை செய்யவில்லை.",
    KEYCHAIN_UNAVAILABLE: "கணினி சாவிக்கொத்தில் சேமிக்க முடியவில்லை.",
    SIGN_IN_CANCELLED: "உள்நுழைவு ரத்துசெய்யப்பட்டது.",
    SIGN_IN_TIMEOUT: "உள்நுழைவு அதிக நேரம் எடுத்தது.",
    CONNECTOR_EXPIRED: "Quorvane இணைப்பு காலாவதியானது. அமைப்புகளில் மீண்டும் இணைக்கவும்.",
    VALIDATION_ERROR: "குறிக்கப்பட்ட மதிப்புகளைச் சரிபார்க்கவும்.",
    CLI_AUTH:
      "Claude Code-இல் உள்நுழையவில்லை. ஒரு முனையத்தைத் திறந்து `claude` இயக்கி, உங்கள் Claude திட்டத்துடன் உள்நுழையவும்.",
    CODEX_AUTH: "Codex-இல் உள்நுழையவில்லை. ஒரு முனையத்தைத் திறந்து `codex login` இயக்கவும்.",
    CLI_FAILED: "இயந்திரம் பிழையுடன் நின்றது. விவரங்கள் கீழே உள்ளன.",
    MCP_SERVER_FAILED: "ஒரு MCP சேவையகத்தை அடைய முடியவில்லை.",
    LOCAL_SERVER_DOWN: "உள்ளூர் மாதிரி சேவையகம் இயங்கவில்லை. செயலியைத் திறந்து மீண்டும் முயலவும்.",
    NO_AGENT: "முதலில் ஒரு முகவரை உருவாக்கவும்.",
    NO_ENGINE: "இந்த முகவருக்கு இயந்திரம் இல்லை. முகவரின் அமைப்புகளில் ஒன்றைச் சேர்க்கவும்.",
    NO_ENGINE_READY:
      "இந்த முகவரின் எந்த இயந்திரமும் பதிலளிக்கவில்லை. அதன் இயந்திர முன்னுரிமையைச் சரிபார்க்கவும்.",
    CLI_LIMIT:
      "இந்தக் கணக்கு அதன் பயன்பாட்டு வரம்பை எட்டியது. தானாகத் தொடர அமைப்புகள் > இயந்திரங்கள் இல் வேறொரு கணக்கைச் சேர்க்கவும்.",
    NO_CLI_ACCOUNT:
      "இந்த CLI-இன் எல்லாக் கணக்குகளும் அணைக்கப்பட்டுள்ளன அல்லது உள்நுழையவில்லை. அமைப்புகள் > இயந்திரங்கள் பார்க்கவும்.",
    TOO_MANY_ACCOUNTS: "ஒவ்வொரு CLI-க்கும் அதிகபட்சம் 10 கணக்குகளைச் சேர்க்கலாம்.",
    STEP_LIMIT: 'முடிப்பதற்கு முன் 40 படிகளுக்குப் பிறகு நின்றது. தொடர "continue" அனுப்பவும்.',
    USER_INTERRUPTED: "கணினியைக் கட்டுப்படுத்திய முகவரை நீங்கள் நிறுத்தினீர்கள்.",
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

export default ta;
