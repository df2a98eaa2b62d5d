// A sentence of the dictionary with names and other texts of the user's put in: each one
// isolated (<bdi>), so a name in a right-to-left script neither takes the words around it
// into its own direction nor moves what follows it.
import type { ComponentChildren } from "preact";

const PLACEHOLDER = /\{\{(\w+)\}\}/g;

// `template` is the text as `t` gives it without parameters; placeholders without a value
// stay as written, as `t` leaves them.
export function isolated(template: string, params: Record<string, string | number>): ComponentChildren[] {
  const out: ComponentChildren[] = [];
  let last = 0;
  for (const m of template.matchAll(PLACEHOLDER)) {
    const at = m.index ?? 0;
    if (at > last) out.push(template.slice(last, at));
    const value = params[m[1]!];
    out.push(value === undefined ? m[0] : <bdi key={at}>{String(value)}</bdi>);
    last = at + m[0].length;
  }
  if (last < template.length) out.push(template.slice(last));
  return out;
}
