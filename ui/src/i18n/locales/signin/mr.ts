import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "साइन इन करणे ऐच्छिक आहे. त्यामुळे Quorvane क्रेडिट्स आणि Quorvane सेवा (दस्तऐवज, स्टोरेज, स्लाइड्स, Velm प्रतिमा आणि बरेच काही) साधने म्हणून मिळतात; बाकी सर्व खात्याशिवाय चालते.",
  waitingBrowser: "तुमच्या ब्राउझरमध्ये साइन इन पूर्ण करा…",
  cancel: "रद्द करा",
  google: "Google सह सुरू ठेवा",
  apple: "Apple सह सुरू ठेवा",
  or: "किंवा",
  email: "ईमेल",
  password: "पासवर्ड",
  createAccount: "खाते तयार करा",
  forgot: "पासवर्ड विसरलात?",
  title: "Quorvane खाते",
  signedInAs: "{{email}} म्हणून साइन इन",
  credits: "{{credits}} क्रेडिट्स",
  topUp: "क्रेडिट्स मिळवा",
  signOut: "साइन आउट",
  localNote: "साइन आउट केल्यावरही तुमची संभाषणे, मेमरी आणि स्किल्स या संगणकावरच राहतात.",
  connect: "कनेक्ट करा",
  connector: "Quorvane सेवा",
  connected: "जोडलेले · {{count}} साधने",
  connectorBody: "अधिकृत MCP कनेक्टरद्वारे एजंटला तुमच्या Quorvane सेवा वापरू द्या. प्रत्येक साधन कॉलसाठी क्रेडिट लागतात.",
  disconnect: "डिस्कनेक्ट करा",
  connecting: "ब्राउझरची प्रतीक्षा करत आहे…",
  useConnector: "संभाषणांमध्ये Quorvane सेवा वापरा",
};

export default signin;
