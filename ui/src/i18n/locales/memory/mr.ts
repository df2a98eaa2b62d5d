import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "मेमरी",
  intro: "Vantrel संभाषणांपलीकडे काय लक्षात ठेवतो. एजंट स्वतः यात भर घालतो; तुम्ही काहीही संपादित किंवा काढू शकता.",
  autoReflect: "कामानंतर शिका",
  autoReflectHint: "अनेक टूल्स वापरलेल्या कामानंतर एक लहान मॉडेल ते पुन्हा पाहते आणि टिकणारी तथ्ये मेमरीत व पुन्हा करता येणाऱ्या पायऱ्या नवीन स्किल म्हणून जतन करते. यासाठी थोडे Quorvane क्रेडिट किंवा तुमची Anthropic की वापरली जाते.",
  user: "तुमच्याबद्दल",
  notes: "नोंदी",
  userPlaceholder: "उदा. मला छोटी उत्तरे आणि मेट्रिक एकके आवडतात",
  notesPlaceholder: "उदा. दुकानाची साइट main ब्रँचमधून make deploy ने डिप्लॉय होते",
  add: "जोडा",
  edit: "संपादित करा",
  delete: "हटवा",
  save: "जतन करा",
  cancel: "रद्द करा",
  empty: "अजून काही नाही",
  soulTitle: "व्यक्तिमत्त्व",
  soulIntro: "एजंट कसा बोलतो आणि काम करतो. हे प्रत्येक संभाषणात जोडले जाते.",
  saved: "जतन केले",
};

export default memory;
