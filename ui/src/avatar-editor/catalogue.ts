// The profile avatars: shapes, colours and expressions, and what a spec text means.
export const SHAPES = [
  "apple", "avocado", "balloon", "barbell", "bear", "book", "brain", "bull", "bunny", "cactus",
  "camera", "cat", "chat", "cloud", "controller", "cupcake", "diamond", "donut", "drop", "duck",
  "egg", "fish", "flame", "flower", "fox", "frog", "ghost", "heart", "house", "icecream",
  "leaf", "lightbulb", "magnifier", "moon", "mug", "mushroom", "octopus", "owl", "paint-brush", "palette",
  "pear", "penguin", "pizza", "planet", "riceball", "robot", "rocket", "shield", "sprout", "star",
  "strawberry", "sun", "toast", "tree", "turtle", "tv", "ufo", "watering-can", "whale", "witch-hat",
] as const;

export const EXPRESSIONS = ["neutral", "happy", "left", "right"] as const;

// id, body colour (the swatch), background colour
export const COLORS: [string, string, string][] = [
  ["c00", "#e74040", "#fadbdb"], ["c01", "#e76740", "#fae2db"], ["c02", "#e78940", "#fae9db"],
  ["c03", "#e7aa40", "#faefdb"], ["c04", "#d1ac1a", "#faf4db"], ["c05", "#b2d11a", "#f5fadb"],
  ["c06", "#66d11a", "#e8fadb"], ["c07", "#1ad138", "#dbfae0"], ["c08", "#1ad175", "#dbfaeb"],
  ["c09", "#1ad1ac", "#dbfaf4"], ["c10", "#1acbd1", "#dbf9fa"], ["c11", "#40bbe7", "#dbf2fa"],
  ["c12", "#4099e7", "#dbecfa"], ["c13", "#4072e7", "#dbe4fa"], ["c14", "#404ce7", "#dbddfa"],
  ["c15", "#5c40e7", "#e0dbfa"], ["c16", "#8340e7", "#e8dbfa"], ["c17", "#aa40e7", "#efdbfa"],
  ["c18", "#d140e7", "#f6dbfa"], ["c19", "#e740d7", "#fadbf7"], ["c20", "#e740b0", "#fadbf0"],
  ["c21", "#e74089", "#fadbe9"], ["c22", "#e74067", "#fadbe2"], ["c23", "#e7404e", "#fadbde"],
];

// The maker's image storage for the avatar images.
export const AVATAR_IMAGE_BASE = "https://cdn.quorvane.kr/avatars";

export interface AvatarSpec {
  shape: string;
  color: string;
  expression: string;
}

export function parseSpec(spec: unknown): AvatarSpec | null {
  if (typeof spec !== "string") return null;
  const parts = spec.split(".");
  // Fewer than three parts leave the expression out of the catalogue as well.
  if (parts.length !== 3 || parts.some((p) => p === "")) return null;
  const [shape, color, expression] = parts as [string, string, string];
  if (!(SHAPES as readonly string[]).includes(shape)) return null;
  if (!COLORS.some(([id]) => id === color)) return null;
  if (!(EXPRESSIONS as readonly string[]).includes(expression)) return null;
  return { shape, color, expression };
}

export function specText(s: AvatarSpec): string {
  return `${s.shape}.${s.color}.${s.expression}`;
}

export function imageOf(s: AvatarSpec): string {
  return `${AVATAR_IMAGE_BASE}/${specText(s)}.webp`;
}

export function randomSpec(random: () => number = Math.random): AvatarSpec {
  const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)] as T;
  return { shape: pick(SHAPES), color: pick(COLORS)[0], expression: pick(EXPRESSIONS) };
}
