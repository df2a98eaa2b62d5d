// The MCP server form's rules: the typed name, the arguments shown as one line, when Save
// can be pressed and what it sends, and the texts of a test's toast.

export const MAX_MCP_SERVERS = 20;

export interface McpServer {
  name: string;
  kind: string;
  url: string | null;
  command: string | null;
  args: string[];
  enabled: boolean;
}

export interface McpForm {
  original: string | null;
  name: string;
  kind: "http" | "stdio";
  url: string;
  command: string;
  argsLine: string;
  token: string;
  tokenSaved: boolean;
  enabled: boolean;
}

export const newMcpForm = (): McpForm => ({
  original: null,
  name: "",
  kind: "http",
  url: "",
  command: "",
  argsLine: "",
  token: "",
  tokenSaved: false,
  enabled: true,
});

// Lower-case, anything but a-z, 0-9 and "-" becomes "-", at most 32 characters.
export function typedMcpName(text: string): string {
  return Array.from(text.toLowerCase().replace(/[^a-z0-9-]/gu, "-"))
    .slice(0, 32)
    .join("");
}

// A name, and for "http" an address, for "stdio" a command (both trimmed).
export function canSave(form: McpForm): boolean {
  if (form.name.trim() === "") return false;
  return (form.kind === "http" ? form.url : form.command).trim() !== "";
}

// The first 12 tool names of a test, as the success toast's second line.
export function testedToolsLine(names: readonly string[]): string {
  return names.slice(0, 12).join(", ");
}

// Which server a failed test was and the back end's reason, as the error toast's second
// line (the run notice of a failed server reads the same); the reason only once when the
// toast's text already is that reason.
export function failedTestLine(server: string, reason: string, shown: string): string {
  return reason.trim() && reason !== shown ? `${server}: ${reason}` : server;
}

// Arguments as one line that splits back into the same list: an empty argument or one with
// white space goes in double quotes.
export function joinArgs(args: readonly string[]): string {
  return args.map((a) => (a === "" || /\s/u.test(a) ? `"${a}"` : a)).join(" ");
}

export function serverOf(value: unknown): McpServer | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.name !== "string") return null;
  return {
    name: v.name,
    kind: typeof v.kind === "string" ? v.kind : "http",
    url: typeof v.url === "string" ? v.url : null,
    command: typeof v.command === "string" ? v.command : null,
    args: Array.isArray(v.args) ? v.args.filter((a): a is string => typeof a === "string") : [],
    enabled: v.enabled !== false,
  };
}

// The entry and token that Save sends; `args` is the split arguments line (stdio only).
export function savePayload(
  form: McpForm,
  args: string[],
): { server: McpServer; original: string | null; token: string | null } {
  const http = form.kind === "http";
  const token = form.token.trim();
  return {
    server: {
      name: form.name.trim(),
      kind: form.kind,
      url: http ? form.url.trim() : null,
      command: http ? null : form.command.trim(),
      args: http ? [] : args,
      enabled: form.enabled,
    },
    original: form.original,
    token: http && token !== "" ? token : null,
  };
}
