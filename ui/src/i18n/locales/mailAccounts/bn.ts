import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "মেল ও ক্যালেন্ডার",
  intro: "অ্যাপ পাসওয়ার্ডের বদলে এক ক্লিকে Gmail বা Outlook যুক্ত করুন। তখন এজেন্ট আপনার ইনবক্স পড়তে, উত্তরের খসড়া সংরক্ষণ করতে এবং ক্যালেন্ডার দেখতে পারবে। এটি নিজে থেকে কখনও মেল পাঠায় বা মুছে ফেলে না।",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Google যুক্ত করুন", microsoft: "Microsoft যুক্ত করুন" },
  remove: "সংযোগ বিচ্ছিন্ন করুন",
  removeConfirm: "{{email}} সংযোগ বিচ্ছিন্ন করবেন? যে বট ও কিট এটি ব্যবহার করে সেগুলি আবার যুক্ত না করা পর্যন্ত বন্ধ থাকবে।",
  connected: "{{email}} যুক্ত হয়েছে",
  unavailable: "এই বোতামটি এই বিল্ডে এখনও পাওয়া যায় না।",
  privacy: "সাইন-ইন আপনার সিস্টেম কিচেনে থাকে। মেল এই কম্পিউটারেই পড়া হয় এবং Quorvane সার্ভারে রাখা হয় না।",
};

export default mailAccounts;
