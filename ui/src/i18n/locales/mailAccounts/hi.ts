import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "मेल और कैलेंडर",
  intro: "ऐप पासवर्ड के बजाय एक क्लिक में Gmail या Outlook जोड़ें। फिर एजेंट आपका इनबॉक्स पढ़ सकता है, जवाब के ड्राफ़्ट सहेज सकता है और आपका कैलेंडर देख सकता है। यह कभी खुद से मेल नहीं भेजता या नहीं मिटाता।",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Google जोड़ें", microsoft: "Microsoft जोड़ें" },
  remove: "डिस्कनेक्ट करें",
  removeConfirm: "{{email}} डिस्कनेक्ट करें? इसे इस्तेमाल करने वाले बॉट और किट दोबारा जोड़ने तक रुक जाएँगे।",
  connected: "{{email}} जुड़ गया",
  unavailable: "यह बटन इस बिल्ड में अभी उपलब्ध नहीं है।",
  privacy: "साइन-इन आपके सिस्टम कीचेन में रहते हैं। मेल इसी कंप्यूटर पर पढ़ा जाता है और Quorvane सर्वर पर नहीं रखा जाता।",
};

export default mailAccounts;
