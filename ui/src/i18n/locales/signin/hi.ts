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
  connector: "Quorvane सेवाएँ",
  connected: "जुड़ा हुआ · {{count}} टूल",
  connectorBody: "एजेंट को आधिकारिक MCP कनेक्टर के ज़रिए आपकी Quorvane सेवाएँ इस्तेमाल करने दें। हर टूल कॉल में क्रेडिट लगते हैं।",
  disconnect: "डिस्कनेक्ट करें",
  connecting: "ब्राउज़र की प्रतीक्षा हो रही है…",
  useConnector: "बातचीत में Quorvane सेवाएँ इस्तेमाल करें",
};

export default signin;
