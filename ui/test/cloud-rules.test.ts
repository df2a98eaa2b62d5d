import { describe, expect, it } from "vitest";
import {
  botLocation,
  type CloudStatus,
  leftOutKey,
  leftOutOf,
  offeredBots,
  stateTone,
  waitForCloudOp,
} from "../src/screens/cloud/rules";

const status = (ops: { id: string; status: string; error?: string | null }[] = []): CloudStatus => ({
  server: {
    instance: { state: "running", ops },
    bots: [{ platform: "telegram", fingerprint: "f1", location: "cloud" }],
  },
  localBots: { telegram: "f1", discord: "d1" },
});

describe("cloud rules", () => {
  it("tones: suspended states are always danger, unknown ones neutral", () => {
    expect(stateTone("running")).toBe("success");
    expect(stateTone("suspended_new")).toBe("danger");
    expect(stateTone("whatever")).toBe("neutral");
  });

  it("a bot is in the cloud only when the service lists its local fingerprint there", () => {
    const s = status();
    expect(botLocation(s, "telegram")).toBe("cloud");
    expect(botLocation(s, "discord")).toBe("desktop");
    expect(botLocation({ ...s, localBots: { telegram: "other" } }, "telegram")).toBe("desktop");
    expect(offeredBots(s)).toEqual([
      { platform: "telegram", chosen: false },
      { platform: "discord", chosen: true },
    ]);
  });

  it("waits for the operation: missing counts as under way, error and the deadline fail", async () => {
    let calls = 0;
    const done = await waitForCloudOp(
      "op-1",
      async () => (++calls < 3 ? status() : status([{ id: "op-1", status: "done" }])),
      async () => {},
    );
    expect(calls).toBe(3);
    expect(done.server?.instance?.ops?.[0]?.status).toBe("done");

    await expect(
      waitForCloudOp("op-1", async () => status([{ id: "op-1", status: "error", error: null }]), async () => {}),
    ).rejects.toMatchObject({ code: "CLOUD_OP_FAILED", message: "The cloud agent could not finish this step" });

    let clock = 0;
    await expect(
      waitForCloudOp(
        "op-1",
        async () => status(),
        async () => {
          clock += 3000;
        },
        () => clock,
      ),
    ).rejects.toMatchObject({ code: "CLOUD_OP_TIMEOUT" });
  });

  it("reads what a pull-back left out, in order, and skips entries it cannot read", () => {
    const agent = { what: "agent", of: null, id: "a1", name: "Odd", folder: null, reason: 'Unknown colour "x"' };
    const folder = { what: "workdir", of: "session", id: "s1", name: "Tea", folder: "/gone", reason: "not here" };
    const answer = {
      memoriesAdded: 0,
      skillsWritten: 0,
      schedules: 0,
      leftOut: [agent, null, { what: "config", name: "x", reason: "y" }, { what: "agent", name: 3 }, folder],
    };
    expect(leftOutOf(answer)).toEqual([agent, folder]);
    expect(leftOutOf({ memoriesAdded: 1, skillsWritten: 0, schedules: 0 })).toEqual([]);
    expect(leftOutOf(null)).toEqual([]);
    expect(leftOutOf(answer).map(leftOutKey)).toEqual(["cloud.leftOutAgent", "cloud.leftOutFolder"]);
    expect(leftOutKey({ ...agent, what: "schedule" })).toBe("cloud.leftOutSchedule");
    const skill = { ...agent, what: "skill" as const };
    const knowledge = { ...agent, what: "knowledge" as const, of: "agent" };
    expect(leftOutOf({ ...answer, leftOut: [skill, knowledge] }).map(leftOutKey)).toEqual([
      "cloud.leftOutSkill",
      "cloud.leftOutKnowledge",
    ]);
  });
});
