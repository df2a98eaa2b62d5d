import { describe, expect, it } from "vitest";
import { freshStatus, profileFits, remoteReasons, remoteStatusOf } from "../src/screens/settings/RemoteControlCard";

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

  it("asks again when an event came while an answer was on its way", async () => {
    // Each answer says which ask it was; `during` lists the asks an event arrived in.
    const run = async (during: number[]) => {
      let events = 0;
      let asks = 0;
      const answer = async (kind: string) => {
        const n = ++asks;
        if (during.includes(n)) events++;
        return { available: true, enabled: true, connected: kind === "status", error: `${kind} ${n}` };
      };
      const before = events;
      const first = await answer("set");
      const s = await freshStatus(first, before, () => answer("status"), () => events);
      return { error: s?.error ?? null, asks };
    };
    expect(await run([])).toEqual({ error: "set 1", asks: 1 });
    expect(await run([1])).toEqual({ error: "status 2", asks: 2 });
    expect(await run([1, 2, 3, 4])).toEqual({ error: null, asks: 4 });
  });

  it("names the link's own reason for a refused update, an expired sign-in and the device limit", () => {
    const base = remoteStatusOf({ available: true, enabled: true })!;
    const cases: [Partial<typeof base>, { badge: string; box: string | null }][] = [
      [{ error: "NETWORK_ERROR" }, { badge: "remote.offline", box: null }],
      [{ error: "UPDATE_REJECTED" }, { badge: "remote.rejected", box: null }],
      [{ error: "INVALID_REFRESH_TOKEN" }, { badge: "remote.expired", box: "remote.signInExpired" }],
      [{ enabled: false, error: "INVALID_REFRESH_TOKEN" }, { badge: "remote.offline", box: null }],
      [{ enabled: false, notice: "deviceLimit" }, { badge: "remote.offline", box: "remote.deviceLimit" }],
      [{ enabled: false, notice: "revoked" }, { badge: "remote.offline", box: "remote.revoked" }],
    ];
    for (const [change, want] of cases) expect(remoteReasons({ ...base, ...change })).toEqual(want);
  });

  it("keeps Save for aliases of 1 to 60 characters and memos up to 2,000", () => {
    expect(profileFits("   ", "")).toBe(false);
    expect(profileFits("a".repeat(60), "")).toBe(true);
    expect(profileFits("a".repeat(61), "")).toBe(false);
    expect(profileFits("😀".repeat(60), "")).toBe(true);
    expect(profileFits("ok", "m".repeat(2001))).toBe(false);
  });
});
