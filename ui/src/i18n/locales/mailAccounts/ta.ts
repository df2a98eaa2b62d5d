import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "அஞ்சல் மற்றும் நாட்காட்டி",
  intro: "ஆப் கடவுச்சொல்லுக்குப் பதிலாக ஒரே கிளிக்கில் Gmail அல்லது Outlook-ஐ இணைக்கவும். பின்னர் முகவர் உங்கள் இன்பாக்ஸைப் படிக்கலாம், பதில் வரைவுகளைச் சேமிக்கலாம், உங்கள் நாட்காட்டியைப் பார்க்கலாம். அது தானாக ஒருபோதும் அஞ்சலை அனுப்பாது, நீக்காது.",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Google-ஐ இணை", microsoft: "Microsoft-ஐ இணை" },
  remove: "துண்டி",
  removeConfirm: "{{email}}-ஐத் துண்டிக்கவா? இதைப் பயன்படுத்தும் பாட்களும் கிட்களும் மீண்டும் இணைக்கும் வரை நின்றுவிடும்.",
  connected: "{{email}} இணைக்கப்பட்டது",
  unavailable: "இந்தப் பொத்தான் இந்தப் பதிப்பில் இன்னும் கிடைக்கவில்லை.",
  privacy: "உள்நுழைவுகள் உங்கள் கணினியின் கீசெயினில் இருக்கும். அஞ்சல் இந்தக் கணினியிலேயே படிக்கப்படுகிறது, Quorvane சேவையகங்களில் சேமிக்கப்படுவதில்லை.",
};

export default mailAccounts;
