// Pure rules of the Skills screen: names, the skill document's front matter, counts and
// the gallery's entry states.
import type { GalleryAuthor, GallerySource, SkillRecord } from "./types";

export const MAX_SKILL_NAME = 64;
export const MAX_DESCRIPTION = 1024;

// The name field as the user types: lower case, every character outside a-z, 0-9 and "-"
// becomes "-", at most 64 characters.
export function editorName(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9-]/gu, "-").slice(0, MAX_SKILL_NAME);
}

// A gallery entry's name as a local skill name; empty when nothing usable is left.
export function gallerySkillName(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, MAX_SKILL_NAME)
    .replace(/-+$/, "");
}

const FRONT_MATTER = /^---\r?\n(?:([\s\S]*?)\r?\n)?---(?:\r?\n|$)/;

export interface SkillDocument {
  head: string[] | null; // the lines inside the front-matter block, when there is one
  body: string;
}

// A SKILL.md text split into its front matter and the instructions after it.
export function splitSkillDocument(text: string): SkillDocument {
  const m = FRONT_MATTER.exec(text);
  if (!m) return { head: null, body: text };
  const head = m[1] === undefined ? [] : m[1].split(/\r?\n/);
  return { head, body: text.slice(m[0].length).replace(/^\s+/, "") };
}

// A value that a YAML reader takes as plain text, else quoted.
function scalar(value: string): string {
  const plain = !/^[\s\-?:,[\]{}#&*!|>'"%@`]/.test(value) && !/: | #|:$|\s$/.test(value);
  return plain ? value : JSON.stringify(value);
}

const KEY = /^([A-Za-z0-9_-]+)[ \t]*:/;

// The text to save for an edited skill. Without an opened front matter the instructions
// alone (the back end writes the header). With one, the same block with the name and the
// description put in where they changed (other fields, such as a licence or allowed
// tools, stay as they were), then the instructions.
export function skillDocument(head: string[] | null, initial: SkillRecord, draft: SkillRecord): string {
  if (head === null) return draft.body;
  const replace: Record<string, string | null> = {
    name: draft.name !== initial.name ? draft.name : null,
    description: draft.description !== initial.description ? draft.description : null,
  };
  const seen = new Set<string>();
  const out: string[] = [];
  let skipping = false;
  for (const line of head) {
    // The indented lines under a replaced key belong to its old value.
    if (skipping && /^[ \t]/.test(line)) continue;
    skipping = false;
    const key = KEY.exec(line)?.[1];
    if (key === "name" || key === "description") {
      seen.add(key);
      const value = replace[key] ?? null;
      if (value !== null) {
        skipping = true;
        out.push(`${key}: ${scalar(value)}`);
        continue;
      }
    }
    out.push(line);
  }
  if (!seen.has("description")) out.unshift(`description: ${scalar(draft.description)}`);
  if (!seen.has("name")) out.unshift(`name: ${draft.name}`);
  return `---\n${out.join("\n")}\n---\n\n${draft.body}`;
}

export function isChanged(a: SkillRecord, b: SkillRecord): boolean {
  return a.name !== b.name || a.description !== b.description || a.body !== b.body;
}

// A gallery entry's description as a skill's: one line, at most 1,024 characters, the
// skill's name when nothing is left.
export function entryDescription(description: string | null | undefined, name: string): string {
  const line = [...(description ?? "").replace(/\s+/g, " ").trim()].slice(0, MAX_DESCRIPTION).join("");
  return line.trim() || name;
}

// Install counts and stars: 999, 1.2k, 12k.
export function compactCount(n: number): string {
  if (n < 1000) return String(n);
  if (n < 10000) return `${(n / 1000).toFixed(1)}k`;
  return `${(n / 1000).toFixed(0)}k`;
}

// "owner/repo", the owner alone, else the author's name or handle; null when none.
export function sourceLine(
  source: GallerySource | null | undefined,
  author: GalleryAuthor | null | undefined,
): string | null {
  if (source?.owner && source.repo) return `${source.owner}/${source.repo}`;
  if (source?.owner) return source.owner;
  return author?.name || author?.handle || null;
}

export type EntryState = "added" | "local" | "none";

export function entryState(name: string, added: Set<string>, local: Set<string>): EntryState {
  if (added.has(name)) return "added";
  if (local.has(name)) return "local";
  return "none";
}
