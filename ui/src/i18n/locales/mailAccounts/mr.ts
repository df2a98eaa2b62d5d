import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "मेल आणि कॅलेंडर",
  intro: "ॲप पासवर्डऐवजी एका क्लिकमध्ये Gmail किंवा Outlook जोडा. मग एजंट तुमचा इनबॉक्स वाचू शकतो, उत्तरांचे मसुदे जतन करू शकतो आणि तुमचे कॅलेंडर पाहू शकतो. तो स्वतःहून कधीही मेल पाठवत किंवा हटवत नाही.",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Google जोडा", microsoft: "Microsoft जोडा" },
  remove: "डिस्कनेक्ट करा",
  removeConfirm: "{{email}} डिस्कनेक्ट करायचे? ते वापरणारे बॉट आणि किट पुन्हा जोडेपर्यंत थांबतील.",
  connected: "{{email}} जोडले",
  unavailable: "हे बटण या बिल्डमध्ये अजून उपलब्ध नाही.",
  privacy: "साइन-इन तुमच्या सिस्टम कीचेनमध्ये राहतात. मेल याच संगणकावर वाचला जातो आणि Quorvane सर्व्हरवर साठवला जात नाही.",
};

export default mailAccounts;
