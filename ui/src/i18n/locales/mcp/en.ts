// The MCP servers section of the settings.
const mcp = {
  title: "MCP servers",
  intro: "Add your own MCP servers. Every engine can use their tools: the native engines directly, Claude Code and Codex through their own MCP settings.",
  add: "Add server",
  name: "Name",
  nameHint: "Lowercase letters, digits and hyphens",
  type: "Type",
  http: "Remote (HTTP)",
  stdio: "Local command",
  url: "Server URL",
  token: "Bearer token",
  tokenSaved: "A token is saved in your system keychain. Leave empty to keep it.",
  optional: "optional",
  command: "Command",
  args: "Arguments",
  argsHint: "Separate with spaces; wrap paths with spaces in double quotes",
  stdioWarning: "Local commands run on this computer with your permissions. Only add servers you trust.",
  empty: "No MCP servers yet.",
  test: "Test",
  testOk: "Connected · {{count}} tools",
  enabled: "On",
  delete: "Delete server",
  deleteConfirm: "Delete the MCP server \"{{name}}\"?",
  permissionNote: "In \"Ask before editing\" mode every MCP tool call needs approval; Claude Code denies them in that mode.",
  save: "Save",
};

export default mcp;
