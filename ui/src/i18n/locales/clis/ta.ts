import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Claude சந்தா (Claude Code)",
  claudeBody: "Claude Code-ஐ நிறுவி, உங்கள் Claude திட்டத்துடன் உள்நுழைய டெர்மினலில் ஒருமுறை `claude` இயக்கவும். பிறகு Vantrel அதை உங்களுக்காக இயக்கும்.",
  codexTitle: "Codex சந்தா (Codex CLI)",
  codexBody: "Codex CLI-ஐ நிறுவி, ChatGPT மூலம் உள்நுழைய ஒருமுறை `codex login` இயக்கவும்.",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "OpenCode CLI-ஐ நிறுவவும். இது இலவச OpenCode Zen மாடல்களுடன் உடனே பதிலளிக்கும்; உங்கள் சொந்த வழங்குநர்களை (Anthropic, OpenAI, Z.AI மற்றும் பல) பயன்படுத்த டெர்மினலில் `opencode auth login` இயக்கவும்.",
  installed: "நிறுவப்பட்டது {{version}}",
  notFound: "கிடைக்கவில்லை",
  signedIn: "உள்நுழைந்துள்ளது",
  installGuide: "நிறுவல் வழிகாட்டி",
  accounts: {
    title: "கணக்குகளும் முன்னுரிமையும்",
    intro: "இந்த CLI-க்கு மேலும் கணக்குகளைச் சேர்க்கவும். முகவர் மேலிருந்து கீழாகப் பயன்படுத்தும்; ஒரு கணக்கு பயன்பாட்டு வரம்பை அடைந்தால் அதே பதிலை அடுத்த கணக்கில் தொடரும்.",
    defaultName: "இயல்புநிலைக் கணக்கு",
    nextUp: "அடுத்த பதில்கள் \"{{name}}\"-ஐப் பயன்படுத்தும்.",
    noneUsable: "இப்போது எந்தக் கணக்கும் பதிலளிக்க முடியாது. உள்நுழையவும் அல்லது ஒரு கணக்கை இயக்கவும்.",
    labelPlaceholder: "கணக்கின் பெயர் (எ.கா. வேலை)",
    active: "பயன்பாட்டில்",
    defaultBadge: "உங்கள் வழக்கமான உள்நுழைவு",
    limitedUntil: "{{time}} வரை வரம்பு",
    skippedUntil: "உள்நுழைவு தோல்வி, {{time}} வரை தவிர்க்கப்பட்டது",
    retry: "மீண்டும் முயல்",
    useNow: "இந்தக் கணக்கைப் பயன்படுத்து",
    enabled: "இந்தக் கணக்கைப் பயன்படுத்து",
    moveUp: "மேலே நகர்த்து",
    moveDown: "கீழே நகர்த்து",
    signIn: "இந்தக் கணக்கில் உள்நுழை",
    add: "கணக்கைச் சேர்",
    removeConfirm: "\"{{name}}\"-ஐ நீக்கவா? இந்தக் கணினியில் அதன் உள்நுழைவும் அழிக்கப்படும்.",
    note: "உங்கள் சொந்தக் கணக்குகளை மட்டும் சேர்க்கவும். பல கணக்குகளைப் பயன்படுத்துவதில் ஒவ்வொரு வழங்குநருக்கும் தனி விதிகள் உண்டு; அவர்களின் நிபந்தனைகளைப் பார்க்கவும்.",
  },
};

export default clis;
