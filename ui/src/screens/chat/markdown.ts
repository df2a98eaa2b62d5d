// Markdown of the answers: parsing with the GFM extensions, the URL rules, and the block
// cache that keeps a streaming answer from being parsed again from its start on every delta.
import type { Root, RootContent } from "mdast";
import { fromMarkdown } from "mdast-util-from-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { gfm } from "micromark-extension-gfm";

// Strikethrough needs two tildes: a single one stays a literal character.
const extensions = [gfm({ singleTilde: false })];
const mdastExtensions = gfmFromMarkdown();

// Parses counted for the streaming benchmark and its at-most-one-per-frame check.
export const parseStats = { parses: 0, chars: 0 };

export function parseMarkdown(text: string): Root {
  parseStats.parses++;
  parseStats.chars += text.length;
  return fromMarkdown(text, { extensions, mdastExtensions });
}

const ALLOWED_SCHEMES = new Set(["http", "https", "irc", "ircs", "mailto", "xmpp"]);

// The renderer's URL filter: a URL with a scheme outside the allowed ones becomes empty;
// one without a scheme (relative, a fragment) passes.
export function filterUrl(url: string | null | undefined): string {
  const u = url ?? "";
  const colon = u.indexOf(":");
  if (colon < 0) return u;
  // A colon after a slash, "?" or "#" is part of a path or query, not a scheme.
  const cut = u.search(/[/?#]/);
  if (cut >= 0 && cut < colon) return u;
  return ALLOWED_SCHEMES.has(u.slice(0, colon).toLowerCase()) ? u : "";
}

// Only these targets open anywhere; everything else shows as its text.
export function linkTarget(url: string | null | undefined): string | null {
  const u = filterUrl(url);
  return /^(https?|mailto):/i.test(u) ? u : null;
}

// The word of a fence's info string that names its language, or "text".
export function codeLanguage(lang: string | null | undefined): string {
  const m = /^[A-Za-z0-9_+-]+/.exec(lang ?? "");
  return m ? m[0] : "text";
}

export type DiffLine = { text: string; kind: "add" | "del" | "plain" };

export function diffLines(code: string): DiffLine[] {
  return code.split("\n").map((text) => {
    if (text.startsWith("+") && !text.startsWith("+++")) return { text, kind: "add" };
    if (text.startsWith("-") && !text.startsWith("---")) return { text, kind: "del" };
    return { text, kind: "plain" };
  });
}

// A block of the answer with the offsets of its source; the start keys it.
export interface Block {
  key: number;
  end: number;
  node: RootContent;
}

export function blocksOf(root: Root, base = 0): Block[] {
  return root.children.map((node) => ({
    key: base + (node.position?.start.offset ?? 0),
    end: base + (node.position?.end.offset ?? 0),
    node,
  }));
}

const defines = (n: RootContent) => n.type === "definition" || n.type === "footnoteDefinition";

// The blocks of the last few finished texts: the stored message that replaces a streamed
// answer when its run ends has the same text and is not parsed a second time.
const FINISHED_KEPT = 8;
const finished = new Map<string, Block[]>();

function keepFinished(text: string, blocks: Block[]) {
  finished.delete(text);
  finished.set(text, blocks);
  if (finished.size > FINISHED_KEPT) finished.delete(finished.keys().next().value!);
}

export function finishedBlocks(text: string): Block[] {
  const kept = finished.get(text);
  if (kept) {
    keepFinished(text, kept);
    return kept;
  }
  const blocks = blocksOf(parseMarkdown(text));
  keepFinished(text, blocks);
  return blocks;
}

// Blocks of a growing text. Every top-level block but the last is complete once a later one
// has begun, so those are kept and only the text from the last block's start is parsed
// again. `final` parses the whole text once, which also settles what only the whole text
// decides (references to later definitions, lists that continue after a blank line).
export class BlockCache {
  private stable: Block[] = [];
  private tailStart = 0;
  private text = "";
  private last: Block[] = [];

  update(text: string): Block[] {
    if (!text.startsWith(this.text.slice(0, this.tailStart))) {
      // Not a continuation of what was parsed: start over.
      this.stable = [];
      this.tailStart = 0;
    }
    this.text = text;
    const tail = blocksOf(parseMarkdown(text.slice(this.tailStart)), this.tailStart);
    if (tail.length > 1) {
      this.stable = [...this.stable, ...tail.slice(0, -1)];
      this.tailStart = tail[tail.length - 1]!.key;
      this.last = [...this.stable, tail[tail.length - 1]!];
    } else {
      this.last = [...this.stable, ...tail];
    }
    return this.last;
  }

  // A block of the whole parse over the same source as a streamed one keeps the streamed
  // node, so only what changed is drawn again; not when definitions could change how any
  // block reads.
  final(text: string): Block[] {
    if (!this.last.length) return (this.last = finishedBlocks(text));
    const root = parseMarkdown(text);
    let blocks = blocksOf(root);
    if (!root.children.some(defines) && !this.last.some((b) => defines(b.node))) {
      const before = new Map(this.last.map((b) => [b.key, b]));
      blocks = blocks.map((b) => {
        const old = before.get(b.key);
        return old && old.end === b.end && old.node.type === b.node.type ? old : b;
      });
    }
    this.stable = [];
    this.tailStart = 0;
    this.text = text;
    this.last = blocks;
    keepFinished(text, blocks);
    return blocks;
  }
}
