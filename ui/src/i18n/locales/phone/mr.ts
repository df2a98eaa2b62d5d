import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "फोनवरून विचारा",
  intro: "बाहेर असताना या संगणकाला काम पाठवा, आणि धोकादायक पायऱ्या फोनवरून मंजूर करा.",
  messengerTitle: "तुमच्या मेसेंजरवरून",
  messengerBody: "तुमच्या Telegram बॉटला (किंवा Discord, Slack, Signal, ईमेल) संदेश पाठवा. तो याच संगणकावर चालतो आणि Quorvane चे सर्व्हर सहभागी नसतात.",
  connectTelegram: "Telegram जोडा",
  webTitle: "कोणत्याही ब्राउझरवरून",
  webBody: "फोनवर तुमच्या Quorvane खात्याचे एजंट पेज उघडा आणि या संगणकावरील एजंटना आदेश पाठवा.",
  relayNotice: "वेब आदेश आणि उत्तरे Quorvane सर्व्हरमधून जातात आणि 30 दिवस ठेवली जातात. मेसेंजर बॉट हा रिले वापरत नाहीत.",
  approveTitle: "फोनवरून मंजूर करा",
  approveBody: "एजंटला आदेश चालवायचा किंवा फाइल हटवायची असेल तेव्हा विनंती तुम्ही विचारले तिथेच येते.",
  approveNote: "मेसेंजरमध्ये /approve किंवा /deny लिहा, किंवा तुमच्या खात्याच्या एजंट पेजवर विनंतीला परवानगी द्या.",
};

export default phone;
