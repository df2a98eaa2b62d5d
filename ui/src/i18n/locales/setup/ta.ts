import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "இணைக்கப்பட்டது. இப்போது உரையாடலைத் தொடங்கலாம்.",
  servicesTitle: "Quorvane சேவைகளை இணை",
  servicesBody: "பின்னர் முகவர் Quorvane சேவைகளை (ஆவணங்கள், சேமிப்பு, ஸ்லைடுகள், நாட்காட்டி, Velm படங்கள் மற்றும் பல) பயன்படுத்தலாம். ஒப்புதலுக்காக உலாவி ஒருமுறை திறக்கும்.",
  waitingBrowser: "உங்கள் உலாவியில் உள்நுழைவை அனுமதிக்கவும்…",
  openSignIn: "உலாவி திறக்கவில்லையா? உள்நுழைவுப் பக்கத்தைத் திற",
  codeHint: "பக்கத்தில் குறியீடு தெரிந்தால் அதை இங்கே ஒட்டவும்.",
  codePlaceholder: "உள்நுழைவுப் பக்கத்தின் குறியீடு",
  submitCode: "அனுப்பு",
  cancel: "ரத்துசெய்",
  installNotFound: "நிறுவல் முடிந்தது, ஆனால் நிரலைக் கண்டுபிடிக்க முடியவில்லை. மீண்டும் சரிபார் என்பதை அழுத்தவும், அல்லது அமைப்புகளில் அதன் பாதையைக் கொடுக்கவும்.",
  openai: "வேறு OpenAI-இணக்கமான சேவையகமா? அமைப்புகளில் அதன் முகவரியையும் மாடலையும் கொடுக்கவும்",
  quorvane: { body: "Quorvane-இல் உள்நுழைந்து கிரெடிட்களுடன் பயன்பாட்டுக்கு ஏற்பச் செலுத்துங்கள். உள்நுழைந்த பின் இன்னொரு கிளிக் Quorvane சேவைகளை இணைக்கும்." },
  anthropic: { body: "Anthropic Console-இலிருந்து API விசையை ஒட்டவும். இது உங்கள் கணினி கீசெயினில் சேமிக்கப்படும்." },
  claude: {
    installing: "Claude Code நிறுவப்படுகிறது…",
    approveHint: "உங்கள் Pro அல்லது Max திட்டம் உள்ள Claude கணக்கில் உள்நுழைந்து, பின் இங்கே திரும்புங்கள்.",
    installAndConnect: "நிறுவி Claude மூலம் உள்நுழை",
    connect: "Claude மூலம் உள்நுழை",
    installNote: "அதிகாரப்பூர்வ Claude Code-ஐ npm வழியாக உங்கள் பயனர் கோப்புறையில் நிறுவுகிறது. Node.js தேவை; நிர்வாக உரிமை தேவையில்லை.",
  },
  codex: {
    installing: "Codex CLI நிறுவப்படுகிறது…",
    approveHint: "உங்கள் திட்டம் உள்ள ChatGPT கணக்கில் உள்நுழைந்து, பின் இங்கே திரும்புங்கள்.",
    installAndConnect: "நிறுவி ChatGPT மூலம் உள்நுழை",
    connect: "ChatGPT மூலம் உள்நுழை",
    installNote: "OpenAI-இன் அதிகாரப்பூர்வ Codex CLI-ஐ npm வழியாக உங்கள் பயனர் கோப்புறையில் நிறுவுகிறது. Node.js தேவை; நிர்வாக உரிமை தேவையில்லை.",
  },
  opencode: {
    installing: "OpenCode நிறுவப்படுகிறது…",
    installAndConnect: "OpenCode-ஐ நிறுவு",
    connect: "OpenCode-ஐ நிறுவு",
    installNote: "அதிகாரப்பூர்வ OpenCode CLI-ஐ npm வழியாக உங்கள் பயனர் கோப்புறையில் நிறுவுகிறது, எனவே Node.js தேவை.",
  },
  recheck: "மீண்டும் சரிபார்",
};

export default setup;
