// Display rules of the tool calls in a transcript: grouping, kinds, status texts, changed
// files and the media files a call reports.
import type { TranscriptItem } from "../../state/transcript";

export type ToolItem = Extract<TranscriptItem, { kind: "tool" }>;
export type ToolKind = "edit" | "read" | "run";

export type RenderEntry =
  | { kind: "tools"; id: string; tools: ToolItem[] }
  | { kind: "item"; item: Exclude<TranscriptItem, { kind: "tool" }> };

const EDIT = new Set([
  "edit_file", "write_file", "multi_edit", "delete_path", "move_path", "Edit", "Write", "MultiEdit",
  "NotebookEdit", "apply_patch", "file_change",
]);
const READ = new Set([
  "read_file", "list_dir", "glob", "grep", "Read", "Glob", "Grep", "LS", "web_fetch", "web_search",
  "WebFetch", "WebSearch", "browser_read", "browser_snapshot", "browser_list_user_tabs",
  "browser_list_closed_tabs", "browser_prompt_list", "session_search", "skill_view",
  "computer_screenshot", "computer_list_apps",
]);

// A server name of an MCP prefix has no "_", so a prefix like mcp__my_server__ stays on.
export function toolKind(name: string): ToolKind {
  const bare = name.replace(/^mcp__[^_]+__/, "");
  if (EDIT.has(bare)) return "edit";
  if (READ.has(bare)) return "read";
  return "run";
}

// Consecutive tool items become one group; nothing is reordered.
export function groupItems(items: readonly TranscriptItem[]): RenderEntry[] {
  const out: RenderEntry[] = [];
  for (const item of items) {
    if (item.kind === "tool") {
      const last = out[out.length - 1];
      if (last && last.kind === "tools") last.tools.push(item);
      else out.push({ kind: "tools", id: `g-${item.id}`, tools: [item] });
    } else {
      out.push({ kind: "item", item });
    }
  }
  return out;
}

export function changedFiles(tools: readonly ToolItem[]): string[] {
  const seen = new Set<string>();
  for (const t of tools) {
    if (t.running || t.isError || !t.summary || toolKind(t.name) !== "edit") continue;
    seen.add(t.summary);
  }
  return [...seen];
}

// Whole seconds from the first start to the last end, at least 1; null unless every call
// has ended and at least one start was seen.
export function groupSeconds(tools: readonly ToolItem[]): number | null {
  if (!tools.length || tools.some((t) => t.endedAt === undefined)) return null;
  const starts = tools.map((t) => t.startedAt).filter((s): s is number => s !== undefined);
  if (!starts.length) return null;
  const end = Math.max(...tools.map((t) => t.endedAt!));
  return Math.max(1, Math.round((end - Math.min(...starts)) / 1000));
}

const EXIT = /exit(?:ed with)?(?: code)?[:\s]+(\d+)/i;
const PASSED = /(\d+)\s+passed/i;

export function statusText(output: string | null): string | null {
  if (output === null) return null;
  const exit = EXIT.exec(output);
  if (exit && exit[1] !== "0") return `exit ${exit[1]}`;
  const passed = PASSED.exec(output);
  if (passed) return `${passed[1]} passed`;
  let added = 0;
  let removed = 0;
  for (const line of output.split("\n")) {
    if (line.startsWith("+") && !line.startsWith("+++")) added++;
    else if (line.startsWith("-") && !line.startsWith("---")) removed++;
  }
  if (added || removed) return `+${added} \u2212${removed}`;
  return null;
}

export function mediaPaths(item: Pick<ToolItem, "isError" | "output">): string[] {
  if (item.isError || !item.output) return [];
  const out: string[] = [];
  for (const raw of item.output.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line.startsWith("MEDIA: ")) continue;
    const path = line.slice("MEDIA: ".length).trim();
    if (path && !out.includes(path)) out.push(path);
  }
  return out;
}

const AUDIO = /\.(wav|mp3|ogg|aiff)$/i;

export function isAudio(path: string): boolean {
  return AUDIO.test(path);
}
