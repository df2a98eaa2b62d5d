import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "సైన్ ఇన్ ఐచ్ఛికం. ఇది Quorvane క్రెడిట్‌లు మరియు Quorvane సేవలను (డాక్యుమెంట్‌లు, స్టోరేజ్, స్లైడ్‌లు, Velm చిత్రాలు మరియు మరిన్ని) టూల్స్‌గా అందిస్తుంది; మిగతావన్నీ ఖాతా లేకుండానే పనిచేస్తాయి.",
  waitingBrowser: "మీ బ్రౌజర్‌లో సైన్ ఇన్ పూర్తి చేయండి…",
  cancel: "రద్దు చేయి",
  google: "Googleతో కొనసాగించండి",
  apple: "Appleతో కొనసాగించండి",
  or: "లేదా",
  email: "ఇమెయిల్",
  password: "పాస్‌వర్డ్",
  createAccount: "ఖాతాను సృష్టించండి",
  forgot: "పాస్‌వర్డ్ మర్చిపోయారా?",
  title: "Quorvane ఖాతా",
  signedInAs: "{{email}}గా సైన్ ఇన్ అయ్యారు",
  credits: "{{credits}} క్రెడిట్‌లు",
  topUp: "క్రెడిట్‌లు పొందండి",
  signOut: "సైన్ అవుట్",
  localNote: "సైన్ అవుట్ చేసినా మీ సంభాషణలు, మెమరీ, స్కిల్స్ ఈ కంప్యూటర్‌లోనే ఉంటాయి.",
  connect: "కనెక్ట్ చేయండి",
  connector: "Quorvane సేవలు",
  connected: "కనెక్ట్ అయింది · {{count}} సాధనాలు",
  connectorBody: "అధికారిక MCP కనెక్టర్ ద్వారా ఏజెంట్ మీ Quorvane సేవలను ఉపయోగించనివ్వండి. ప్రతి సాధన కాల్‌కు క్రెడిట్‌లు ఖర్చవుతాయి.",
  disconnect: "డిస్‌కనెక్ట్ చేయి",
  connecting: "బ్రౌజర్ కోసం వేచి ఉంది…",
  useConnector: "సంభాషణల్లో Quorvane సేవలను ఉపయోగించు",
};

export default signin;
