import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Claude సభ్యత్వం (Claude Code)",
  claudeBody: "Claude Code ఇన్‌స్టాల్ చేసి, మీ Claude ప్లాన్‌తో సైన్ ఇన్ చేయడానికి టెర్మినల్‌లో ఒకసారి `claude` నడపండి. ఆ తర్వాత Vantrel దాన్ని మీ కోసం నడుపుతుంది.",
  codexTitle: "Codex సభ్యత్వం (Codex CLI)",
  codexBody: "Codex CLI ఇన్‌స్టాల్ చేసి, ChatGPTతో సైన్ ఇన్ చేయడానికి ఒకసారి `codex login` నడపండి.",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "OpenCode CLI ఇన్‌స్టాల్ చేయండి. ఇది ఉచిత OpenCode Zen మోడళ్లతో వెంటనే జవాబిస్తుంది; మీ సొంత ప్రొవైడర్లను (Anthropic, OpenAI, Z.AI మొదలైనవి) వాడటానికి టెర్మినల్‌లో `opencode auth login` నడపండి.",
  installed: "ఇన్‌స్టాల్ అయింది {{version}}",
  notFound: "కనబడలేదు",
  signedIn: "సైన్ ఇన్ అయింది",
  installGuide: "ఇన్‌స్టాల్ గైడ్",
  accounts: {
    title: "ఖాతాలు మరియు ప్రాధాన్యం",
    intro: "ఈ CLIకి మరిన్ని ఖాతాలు జోడించండి. ఏజెంట్ వాటిని పై నుండి కిందికి వాడుతుంది; ఒక ఖాతా వినియోగ పరిమితికి చేరితే అదే జవాబును తర్వాతి ఖాతాతో కొనసాగిస్తుంది.",
    defaultName: "డిఫాల్ట్ ఖాతా",
    nextUp: "తర్వాతి జవాబులు \"{{name}}\"ను వాడతాయి.",
    noneUsable: "ఇప్పుడు ఏ ఖాతా జవాబివ్వలేదు. సైన్ ఇన్ చేయండి లేదా ఒక ఖాతాను ఆన్ చేయండి.",
    labelPlaceholder: "ఖాతా పేరు (ఉదా. పని)",
    active: "వాడుకలో",
    defaultBadge: "మీ సాధారణ సైన్-ఇన్",
    limitedUntil: "{{time}} వరకు పరిమితి",
    skippedUntil: "సైన్-ఇన్ విఫలమైంది, {{time}} వరకు దాటవేయబడింది",
    retry: "మళ్లీ ప్రయత్నించు",
    useNow: "ఈ ఖాతాను వాడు",
    enabled: "ఈ ఖాతాను వాడు",
    moveUp: "పైకి జరుపు",
    moveDown: "కిందికి జరుపు",
    signIn: "ఈ ఖాతాలో సైన్ ఇన్ చేయండి",
    add: "ఖాతా జోడించు",
    removeConfirm: "\"{{name}}\"ను తీసివేయాలా? ఈ కంప్యూటర్‌లో దాని సైన్-ఇన్ కూడా తొలగిపోతుంది.",
    note: "మీ సొంత ఖాతాలను మాత్రమే జోడించండి. అనేక ఖాతాల వాడకంపై ప్రతి ప్రొవైడర్‌కు సొంత నియమాలు ఉంటాయి, కాబట్టి వారి నిబంధనలు చూడండి.",
  },
};

export default clis;
