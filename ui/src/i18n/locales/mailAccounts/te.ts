import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "మెయిల్ మరియు క్యాలెండర్",
  intro: "యాప్ పాస్‌వర్డ్‌కు బదులుగా ఒక్క క్లిక్‌తో Gmail లేదా Outlook‌ను కనెక్ట్ చేయండి. అప్పుడు ఏజెంట్ మీ ఇన్‌బాక్స్‌ను చదవగలదు, జవాబు డ్రాఫ్ట్‌లను సేవ్ చేయగలదు, మీ క్యాలెండర్‌ను చూడగలదు. అది తనంతట తానుగా ఎప్పుడూ మెయిల్ పంపదు, తొలగించదు.",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Google కనెక్ట్ చేయండి", microsoft: "Microsoft కనెక్ట్ చేయండి" },
  remove: "డిస్‌కనెక్ట్ చేయండి",
  removeConfirm: "{{email}} డిస్‌కనెక్ట్ చేయాలా? దీన్ని వాడే బాట్‌లు, కిట్‌లు మళ్లీ కనెక్ట్ చేసే వరకు ఆగిపోతాయి.",
  connected: "{{email}} కనెక్ట్ అయింది",
  unavailable: "ఈ బటన్ ఈ బిల్డ్‌లో ఇంకా అందుబాటులో లేదు.",
  privacy: "సైన్-ఇన్‌లు మీ సిస్టమ్ కీచెయిన్‌లో ఉంటాయి. మెయిల్ ఈ కంప్యూటర్‌లోనే చదవబడుతుంది, Quorvane సర్వర్‌లలో నిల్వ చేయబడదు.",
};

export default mailAccounts;
