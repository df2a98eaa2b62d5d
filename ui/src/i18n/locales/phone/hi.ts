import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "फ़ोन से पूछें",
  intro: "बाहर रहते हुए इस कंप्यूटर को काम भेजें, और जोखिम वाले कदम फ़ोन से मंज़ूर करें।",
  messengerTitle: "अपने मैसेंजर से",
  messengerBody: "अपने Telegram बॉट (या Discord, Slack, Signal, ईमेल) को संदेश भेजें। यह इसी कंप्यूटर पर चलता है और Quorvane के सर्वर शामिल नहीं होते।",
  connectTelegram: "Telegram कनेक्ट करें",
  webTitle: "किसी भी ब्राउज़र से",
  webBody: "फ़ोन पर अपने Quorvane खाते का एजेंट पेज खोलें और इस कंप्यूटर के एजेंटों को कमांड भेजें।",
  relayNotice: "वेब कमांड और जवाब Quorvane सर्वरों से होकर जाते हैं और 30 दिन रखे जाते हैं। मैसेंजर बॉट इस रिले का इस्तेमाल नहीं करते।",
  approveTitle: "फ़ोन से मंज़ूर करें",
  approveBody: "जब एजेंट कोई कमांड चलाना या फ़ाइल मिटाना चाहे, तो अनुरोध वहीं आता है जहाँ आपने पूछा था।",
  approveNote: "मैसेंजर में /approve या /deny लिखें, या अपने खाते के एजेंट पेज पर अनुरोध की अनुमति दें।",
};

export default phone;
