import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { commands } from "../src/api/client";
import { errorReason, errorText, toAppError } from "../src/api/errors";
import { setLocale } from "../src/i18n";
import { toastStore } from "../src/lib/toast";
import { installFakeBridge } from "./fake-bridge";

describe("error values", () => {
  it.each([
    [{ code: "BUSY", message: "Stop the running task first", status: 409 }, { message: "Stop the running task first", code: "BUSY", status: 409, details: null }],
    [{ message: 42, details: { a: 1 } }, { message: "42", code: null, status: null, details: { a: 1 } }],
    ["Command x not found", { message: "Command x not found", code: null, status: null, details: null }],
    [{ nomessage: true }, { message: '{"nomessage":true}', code: null, status: null, details: null }],
    [null, { message: "null", code: null, status: null, details: null }],
  ])("%j", (input, want) => expect(toAppError(input)).toEqual(want));
});

describe("error texts", () => {
  afterEach(() => setLocale("en"));

  it.each([
    [{ code: "BUSY", message: "Stop the running task first" }, "This conversation is still running."],
    [{ code: "NOT_FOUND", message: "Session not found" }, "Session not found"],
    ["Command run_list not found", "Command run_list not found"],
    [{ message: "no code" }, "no code"],
    // nothing is ever highlighted, so the back end's own reason is what helps
    [{ code: "VALIDATION_ERROR", message: "The title is too long" }, "The title is too long"],
    [{ code: "VALIDATION_ERROR", message: "" }, "Check the highlighted values."],
  ])("%j -> %s", (err, want) => expect(errorText(err)).toBe(want));

  // The toast's second line: the reason a code's own text leaves out.
  it.each([
    [{ code: "INVALID_BOT_TOKEN", message: "Unauthorized" }, "That bot token did not work.", "Unauthorized"],
    [{ code: "NETWORK_ERROR", message: "Failed to connect to api.telegram.org port 443" }, "Network error. Check your connection.", "Failed to connect to api.telegram.org port 443"],
    [{ code: "BUSY", message: "Stop the running task first" }, "This conversation is still running.", null],
    [{ code: "NETWORK_ERROR", message: "" }, "Network error. Check your connection.", null],
    [
      { code: "KEYCHAIN_UNAVAILABLE", message: "Could not save to the system credential store", details: null },
      "Could not save to the system keychain.",
      "Keys are kept in the desktop's Secret Service (such as gnome-keyring), which must be running and unlocked.",
    ],
    [
      { code: "KEYCHAIN_UNAVAILABLE", message: "x", details: { reason: "org.freedesktop.secrets was not provided" } },
      "Could not save to the system keychain.",
      "org.freedesktop.secrets was not provided. Keys are kept in the desktop's Secret Service (such as gnome-keyring), which must be running and unlocked.",
    ],
  ])("%j -> %s / %s", (err, text, reason) => {
    expect(errorText(err)).toBe(text);
    expect(errorReason(err)).toBe(reason);
  });

  // A cause the page knows has its own text and hint in the language in force; the service's
  // own error stays as it came.
  it("says a keyring without a default collection in the language in force", async () => {
    await setLocale("fr");
    const err = {
      code: "KEYCHAIN_UNAVAILABLE",
      message: "Could not save to the system credential store",
      details: {
        reason: "The Secret Service has no default collection to save into (No such object); make a keyring its default, such as gnome-keyring's login keyring.",
        reasonCode: "NO_DEFAULT_COLLECTION",
        serviceError: "No such object",
      },
    };
    expect(errorText(err)).toBe("Impossible d'enregistrer dans le trousseau du système.");
    expect(errorReason(err)).toBe(
      "Le Secret Service n’a pas de collection par défaut où enregistrer les clés (No such object). " +
        "Définissez un trousseau comme trousseau par défaut, par exemple le trousseau « login » de gnome-keyring (créez-le s’il a disparu), puis enregistrez à nouveau.",
    );
  });

  it("follows the language in force", async () => {
    await setLocale("jp");
    expect(errorText({ code: "BUSY", message: "x" })).toBe("この会話はまだ実行中です。");
    expect(errorText({ code: "NOT_FOUND", message: "Session not found" })).toBe("Session not found");
    expect(document.documentElement.lang).toBe("ja");
  });
});

describe("command client", () => {
  let fake: ReturnType<typeof installFakeBridge>;
  beforeEach(() => {
    fake = installFakeBridge({ memory_save: null, gallery_skills: [], run_send: null, cli_setup: null });
    toastStore.set({ toasts: [] });
  });

  it("sends every optional key, as null when absent", async () => {
    await commands.memorySave(null, "user", "likes tea");
    await commands.gallerySkills();
    await commands.send("s1", "hi");
    await commands.cliSetup("codex", "login");
    expect(fake.calls).toEqual([
      { cmd: "memory_save", args: { id: null, target: "user", content: "likes tea" } },
      { cmd: "gallery_skills", args: { q: null, category: null, sort: null, cursor: null } },
      { cmd: "run_send", args: { sessionId: "s1", prompt: "hi", agents: [], attachments: [] } },
      { cmd: "cli_setup", args: { cli: "codex", step: "login", account: null } },
    ]);
  });

  it("passes failures through untouched", async () => {
    await expect(commands.appInfo()).rejects.toBe("Command app_info not found");
    expect(toastStore.get().toasts).toEqual([]);
  });
});
