export interface Dict {
  [name: string]: string | Dict;
}

// The shape of the English dictionary with every leaf widened to string: each other
// language is typed against it, so a missing or extra key fails the type check.
export type Shape<T> = { [K in keyof T]: T[K] extends string ? string : Shape<T[K]> };

export type Params = Record<string, string | number | boolean | null | undefined>;

export function lookup(dict: Dict | undefined, key: string): string | undefined {
  let node: string | Dict | undefined = dict;
  for (const name of key.split(".")) {
    if (node === undefined || typeof node === "string") return undefined;
    node = Object.prototype.hasOwnProperty.call(node, name) ? node[name] : undefined;
  }
  return typeof node === "string" ? node : undefined;
}

export function interpolate(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function pluralKey(key: string, count: number): string {
  return `${key}${count === 1 ? "_one" : "_other"}`;
}

export type Translate = (key: string, params?: Params) => string;

export function makeTranslator(
  dict: Dict,
  english: Dict,
  warn: (msg: string) => void = (m) => console.warn(m),
): Translate {
  return (key, params) => {
    const text = lookup(dict, key) ?? lookup(english, key);
    if (text === undefined) {
      warn(`[agent] missing translation: ${key}`);
      return key;
    }
    return interpolate(text, params);
  };
}

// Every leaf key of a dictionary, dotted, in order.
export function leafKeys(dict: Dict, prefix = ""): string[] {
  const out: string[] = [];
  for (const [name, v] of Object.entries(dict)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof v === "string") out.push(key);
    else out.push(...leafKeys(v, key));
  }
  return out;
}

export function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]!).sort();
}
