import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "உள்நுழைவது விருப்பத்திற்குரியது. இது Quorvane கிரெடிட்களையும் Quorvane சேவைகளையும் (ஆவணங்கள், சேமிப்பு, ஸ்லைடுகள், Velm படங்கள் மற்றும் பல) கருவிகளாகத் திறக்கிறது; மற்ற அனைத்தும் கணக்கு இல்லாமலே இயங்கும்.",
  waitingBrowser: "உங்கள் உலாவியில் உள்நுழைவை முடிக்கவும்…",
  cancel: "ரத்துசெய்",
  google: "Google மூலம் தொடரவும்",
  apple: "Apple மூலம் தொடரவும்",
  or: "அல்லது",
  email: "மின்னஞ்சல்",
  password: "கடவுச்சொல்",
  createAccount: "கணக்கை உருவாக்கு",
  forgot: "கடவுச்சொல்லை மறந்தீர்களா?",
  title: "Quorvane கணக்கு",
  signedInAs: "{{email}} ஆக உள்நுழைந்துள்ளீர்கள்",
  credits: "{{credits}} கிரெடிட்கள்",
  topUp: "கிரெடிட்களைப் பெறு",
  signOut: "வெளியேறு",
  localNote: "வெளியேறினாலும் உங்கள் உரையாடல்கள், நினைவகம், திறன்கள் இந்தக் கணினியிலேயே இருக்கும்.",
  connect: "இணை",
  connector: "Quorvane சேவைகள்",
  connected: "இணைக்கப்பட்டது · {{count}} கருவிகள்",
  connectorBody: "அதிகாரப்பூர்வ MCP இணைப்பான் வழியாக உங்கள் Quorvane சேவைகளை முகவர் பயன்படுத்த அனுமதிக்கவும். ஒவ்வொரு கருவி அழைப்பும் கிரெடிட்களைப் பயன்படுத்தும்.",
  disconnect: "துண்டி",
  connecting: "உலாவிக்காகக் காத்திருக்கிறது…",
  useConnector: "உரையாடல்களில் Quorvane சேவைகளைப் பயன்படுத்து",
};

export default signin;
