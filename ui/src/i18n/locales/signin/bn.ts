import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "সাইন ইন করা ঐচ্ছিক। এতে Quorvane ক্রেডিট এবং Quorvane পরিষেবা (ডকুমেন্ট, স্টোরেজ, স্লাইড, Velm ছবি ও আরও) টুল হিসেবে পাওয়া যায়; বাকি সব অ্যাকাউন্ট ছাড়াই চলে।",
  waitingBrowser: "আপনার ব্রাউজারে সাইন ইন শেষ করুন…",
  cancel: "বাতিল",
  google: "Google দিয়ে চালিয়ে যান",
  apple: "Apple দিয়ে চালিয়ে যান",
  or: "অথবা",
  email: "ইমেল",
  password: "পাসওয়ার্ড",
  createAccount: "অ্যাকাউন্ট তৈরি করুন",
  forgot: "পাসওয়ার্ড ভুলে গেছেন?",
  title: "Quorvane অ্যাকাউন্ট",
  signedInAs: "{{email}} হিসেবে সাইন ইন",
  credits: "{{credits}} ক্রেডিট",
  topUp: "ক্রেডিট নিন",
  signOut: "সাইন আউট",
  localNote: "সাইন আউট করলেও আপনার কথোপকথন, মেমরি ও স্কিল এই কম্পিউটারে থাকে।",
  connect: "সংযুক্ত করুন",
  connector: "Quorvane পরিষেবা",
  connected: "সংযুক্ত · {{count}}টি টুল",
  connectorBody: "অফিসিয়াল MCP কানেক্টরের মাধ্যমে এজেন্টকে আপনার Quorvane পরিষেবা ব্যবহার করতে দিন। প্রতিটি টুল কলে ক্রেডিট লাগে।",
  disconnect: "সংযোগ বিচ্ছিন্ন করুন",
  connecting: "ব্রাউজারের জন্য অপেক্ষা করা হচ্ছে…",
  useConnector: "কথোপকথনে Quorvane পরিষেবা ব্যবহার করুন",
};

export default signin;
