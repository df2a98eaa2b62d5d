import { describe, expect, it } from "vitest";
import { profileFits, remoteStatusOf } from "../src/screens/settings/RemoteControlCard";

describe("remote control card rules", () => {
  it("reads a status and treats an empty error as none", () => {
    const s = remoteStatusOf({
      enabled: true, available: true, signedIn: true, deviceId: "dev-1", connected: false,
      lastSyncAt: null, error: "", notice: "revoked", profile: { name: "Desk", note: "", profileUpdatedAt: "" },
      profilePending: true, active: 2,
    });
    expect(s).toEqual({
      available: true, enabled: true, connected: false, error: null, active: 2, notice: "revoked",
      profile: { name: "Desk", note: "" }, profilePending: true,
    });
    expect(remoteStatusOf(null)).toBeNull();
    expect(remoteStatusOf({})?.available).toBe(false);
  });

  it("keeps Save for aliases of 1 to 60 characters and memos up to 2,000", () => {
    expect(profileFits("   ", "")).toBe(false);
    expect(profileFits("a".repeat(60), "")).toBe(true);
    expect(profileFits("a".repeat(61), "")).toBe(false);
    expect(profileFits("😀".repeat(60), "")).toBe(true);
    expect(profileFits("ok", "m".repeat(2001))).toBe(false);
  });
});
