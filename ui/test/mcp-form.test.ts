import { describe, expect, it } from "vitest";
import { failedTestLine, joinArgs, newMcpForm, savePayload, typedMcpName } from "../src/screens/settings/mcpForm";

describe("MCP server form", () => {
  it("makes a typed name fit the server-name rule", () => {
    expect(typedMcpName("My Server!")).toBe("my-server-");
    expect(typedMcpName("Ünï_code")).toBe("-n--code");
    expect(typedMcpName("a".repeat(40))).toHaveLength(32);
  });

  it("joins arguments so that they split back the same", () => {
    expect(joinArgs(["-y", "", "C:/My Notes"])).toBe('-y "" "C:/My Notes"');
    expect(joinArgs(["C:\\Users\\me"])).toBe("C:\\Users\\me");
    expect(joinArgs([])).toBe("");
  });

  it("sends a trimmed entry and a token only when one was typed", () => {
    const http = { ...newMcpForm(), name: " web ", url: " https://x.test/mcp ", token: "  " };
    expect(savePayload(http, [])).toEqual({
      server: { name: "web", kind: "http", url: "https://x.test/mcp", command: null, args: [], enabled: true },
      original: null,
      token: null,
    });
    expect(savePayload({ ...http, token: " t1 ", original: "old" }, []).token).toBe("t1");
    expect(savePayload({ ...http, original: "old" }, []).original).toBe("old");

    const stdio = { ...newMcpForm(), name: "fs", kind: "stdio" as const, command: " npx ", url: "ignored", token: "t" };
    expect(savePayload(stdio, ["-y", "pkg"])).toEqual({
      server: { name: "fs", kind: "stdio", url: null, command: "npx", args: ["-y", "pkg"], enabled: true },
      original: null,
      token: null,
    });
  });

  it("a failed test's second line gives the reason once", () => {
    const reason = "Could not start npx: No such file or directory";
    expect(failedTestLine("fs", reason, "An MCP server could not be reached.")).toBe(`fs: ${reason}`);
    // An error without its own text already shows the reason as the toast's text.
    expect(failedTestLine("fs", "Server not found", "Server not found")).toBe("fs");
    expect(failedTestLine("fs", " ", "An MCP server could not be reached.")).toBe("fs");
  });
});
