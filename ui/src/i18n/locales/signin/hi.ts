import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "साइन इन करना वैकल्पिक है। इससे Quorvane क्रेडिट और Quorvane सेवाएँ (दस्तावेज़, स्टोरेज, स्लाइड, Velm इमेज और बहुत कुछ) टूल के रूप में मिलती हैं; बाकी सब बिना खाते के काम करता है।",
  waitingBrowser: "अपने ब्राउज़र में साइन इन पूरा करें…",
  cancel: "रद्द करें",
  google: "Google के साथ जारी रखें",
  apple: "Apple के साथ जारी रखें",
  or: "या",
  email: "ईमेल",
  password: "पासवर्ड",
  createAccount: "खाता बनाएँ",
  forgot: "पासवर्ड भूल गए?",
  title: "Quorvane खाता",
  signedInAs: "{{email}} के रूप में साइन इन",
  credits: "{{credits}} क्रेडिट",
  topUp: "क्रेडिट पाएँ",
  signOut: "साइन आउट",
  localNote: "साइन आउट करने पर आपकी बातचीत, मेमोरी और स्किल इसी कंप्यूटर पर रहती हैं।",
  connect: "कनेक्ट करें",
};

export default signin;
