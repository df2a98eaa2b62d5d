// The Office view on the fake bridge, in Chromium with reduced motion: labels and chips
// following the conversations, clicks and drags on the 3D view, the decor editor, and the
// rendering itself (screenshots of the panel under several decors).
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import * as THREE from "three";
import { answerConfirm, bootAnswers, fakeBridge, openBrowser, outDir, servePage, uniqueColours } from "./harness.mjs";

const COLORS = ["indigo", "teal", "amber", "violet", "emerald", "rose", "slate", "sky"];
const agentsOf = (n) => Array.from({ length: n }, (_, i) => ({ id: `a${i + 1}`, name: `Agent ${i + 1}`, color: COLORS[i % 8] }));
const running = (sessionId) => ({ id: 7, command: "npm run dev", sessionId, cwd: "/w", startedAt: 1, running: true, exitCode: null, endedAt: null });

let site;
let browser;
before(async () => {
  site = await servePage();
  browser = await openBrowser({ webgl: true, reducedMotion: "reduce" });
  mkdirSync(outDir, { recursive: true });
});
after(async () => {
  await browser?.close();
  await site?.close();
});

// A page on the Office view with `agents` (and further boot answers), storage as given.
async function openOffice(agents, extra = {}, storage = null) {
  const page = await browser.context.newPage();
  await page.addInitScript(fakeBridge({ ...bootAnswers, agents_list: agents, sessions_list: [{ id: "s1", title: "One", agentId: "a1" }], ...extra }));
  await page.addInitScript((decor) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.clear();
    if (decor) localStorage.setItem("agent.office.decor", decor);
  }, storage);
  await page.goto(site.url);
  await page.locator(".vt-rail").getByRole("button", { name: "Office" }).click();
  await page.locator('[data-screen="monitor"] .ov-canvas').waitFor();
  return page;
}

const label = (page, id, text) => page.locator(`.ov-label[data-agent="${id}"]`, { hasText: text });
const chip = (page, state) => page.locator(`.op-chip[data-state="${state}"] .op-count`);
const emit = (page, event) => page.evaluate((e) => window.__emit("agent-event", { sessionId: "s1", agentId: "a1", event: e }), event);
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("agent.office.decor") ?? "null"));
const viewReady = (page) => page.waitForFunction(() => !!window.__officeView);

// The Part's camera at its start pose over the panel's canvas: a room point on the page.
async function projector(page, zoom = 1) {
  const box = await page.locator('[data-screen="monitor"] .ov-canvas').boundingBox();
  const a = box.width / box.height;
  const R = Math.min(64, Math.max(30, 36 * Math.max(1, 1.7 / a))) * zoom;
  const cam = new THREE.PerspectiveCamera(32, a, 0.1, 200);
  const target = new THREE.Vector3(0, 0.8, 0.4);
  const [theta, phi] = [Math.PI / 4, 0.3 * Math.PI];
  cam.position.set(target.x + R * Math.sin(phi) * Math.sin(theta), target.y + R * Math.cos(phi), target.z + R * Math.sin(phi) * Math.cos(theta));
  cam.lookAt(target);
  cam.updateMatrixWorld();
  const toPage = (x, y, z) => {
    const v = new THREE.Vector3(x, y, z).project(cam);
    return { x: box.x + ((v.x + 1) / 2) * box.width, y: box.y + ((1 - v.y) / 2) * box.height };
  };
  const toFloor = (px, py) => {
    const rc = new THREE.Raycaster();
    rc.setFromCamera(new THREE.Vector2(((px - box.x) / box.width) * 2 - 1, -((py - box.y) / box.height) * 2 + 1), cam);
    return rc.ray.intersectPlane(new THREE.Plane(new THREE.Vector3(0, 1, 0), 0), new THREE.Vector3());
  };
  return { toPage, toFloor };
}

describe("office states", () => {
  it("four resting agents, then one conversation through its phases", async () => {
    const page = await openOffice(agentsOf(4));
    for (const id of ["a1", "a2", "a3", "a4"]) await label(page, id, "Taking a break").waitFor();
    assert.equal(await chip(page, "idle").innerText(), "4");
    await emit(page, { type: "started" });
    await label(page, "a1", "Thinking").waitFor();
    assert.equal(await chip(page, "thinking").innerText(), "1");
    await emit(page, { type: "toolStart", name: "bash", summary: "ls" });
    await label(page, "a1", "Working").waitFor();
    await emit(page, { type: "approval", id: "p1", tool: "bash" });
    await label(page, "a1", "Needs you").waitFor();
    assert.equal(await chip(page, "waiting").innerText(), "1");
    await emit(page, { type: "finished", status: "done" });
    await label(page, "a1", "Taking a break").waitFor();
    assert.equal(await chip(page, "idle").innerText(), "4");
    await page.close();
  });

  it("a running background process alone is work", async () => {
    const page = await openOffice(agentsOf(2), { bg_list: [running("s1")] });
    await label(page, "a1", "Working").waitFor();
    await label(page, "a2", "Taking a break").waitFor();
    await page.close();
  });

  it("21 agents: 20 labels, all 21 counted", async () => {
    const page = await openOffice(agentsOf(21));
    await label(page, "a20", "Taking a break").waitFor();
    assert.equal(await page.locator(".ov-label").count(), 20);
    assert.equal(await label(page, "a21", "").count(), 0);
    assert.equal(await chip(page, "idle").innerText(), "21");
    await page.close();
  });

  it("without agents: the empty state's action opens the agent editor", async () => {
    const page = await openOffice([]);
    await page.getByText("No agents yet").waitFor();
    assert.equal(await page.locator(".op-chip").count(), 0);
    await page.getByRole("button", { name: "Create an agent" }).click();
    await page.locator('[data-screen="agent"]').waitFor();
    await page.close();
  });
});

describe("talking to an agent", () => {
  const marked = (page) => page.locator('.vt-strip-tile[aria-current="true"]').getAttribute("data-agent");

  it("a label click opens the chat with that agent", async () => {
    // all three work, so they sit still at their desks and their labels stay put
    const sessions = agentsOf(3).map((a, i) => ({ id: `s${i + 1}`, title: "", agentId: a.id }));
    const page = await openOffice(agentsOf(3), { sessions_list: sessions, bg_list: sessions.map((s) => running(s.id)) });
    for (const id of ["a1", "a2", "a3"]) await label(page, id, "Working").waitFor();
    await label(page, "a2", "").click();
    await page.locator('[data-screen="chat"]').waitFor();
    assert.equal(await marked(page), "a2");
    await page.close();
  });

  it("a press under 4 px on a character opens its chat; a longer drag turns the camera", async () => {
    // a1 works (its background process), so it sits at the one desk: chair (-2, -3.6)
    const page = await openOffice(agentsOf(1), { bg_list: [running("s1")] });
    await label(page, "a1", "Working").waitFor();
    await viewReady(page);
    const { toPage } = await projector(page);
    const p = toPage(-2, 1.25, -3.6);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 60, p.y + 10, { steps: 6 });
    await page.mouse.up();
    const pose = await page.evaluate(() => window.__officeView.debug());
    assert.ok(pose.theta < Math.PI / 4 - 0.1, `theta ${pose.theta}`);
    assert.equal(await page.locator('[data-screen="monitor"]').count(), 1);
    await page.getByRole("button", { name: "Reset view" }).click();
    await page.waitForFunction(() => Math.abs(window.__officeView.debug().theta - Math.PI / 4) < 1e-9);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 2, p.y + 2);
    await page.mouse.up();
    await page.locator('[data-screen="chat"]').waitFor();
    assert.equal(await marked(page), "a1");
    await page.close();
  });
});

describe("agent list changes", () => {
  const people = (page) => page.evaluate(() => Object.fromEntries(window.__officeView.debug().characters.map((c) => [c.id, c])));
  // Reorders through the chat's agent strip; the back end answers with `answer`.
  async function reorder(page, answer) {
    await page.evaluate((a) => window.__answer("agent_reorder", a), answer);
    await page.locator(".vt-rail").getByRole("button", { name: "Chat" }).click();
    await page.locator(".vt-strip-tile[data-agent=a2]").dragTo(page.locator(".vt-strip-tile[data-agent=a1]"));
    await page.waitForFunction((n) => document.querySelector(".vt-strip-tile[data-agent]")?.textContent === n, answer[0].name);
    await page.locator(".vt-rail").getByRole("button", { name: "Office" }).click();
    await viewReady(page);
  }

  it("reordering only moves seats; renaming rebuilds that character", async () => {
    const [a1, a2, a3] = agentsOf(3);
    const page = await openOffice([a1, a2, a3]);
    await viewReady(page);
    const before = await people(page);
    await reorder(page, [a2, a1, a3]);
    let now = await people(page);
    for (const id of ["a1", "a2", "a3"]) assert.equal(now[id].serial, before[id].serial, id);
    assert.deepEqual([now.a1.seat, now.a2.seat], [before.a2.seat, before.a1.seat]);
    await reorder(page, [{ ...a2, name: "Agent Two" }, a1, a3]);
    now = await people(page);
    assert.notEqual(now.a2.serial, before.a2.serial);
    assert.deepEqual([now.a1.serial, now.a3.serial], [before.a1.serial, before.a3.serial]);
    await label(page, "a2", "Agent Two").waitFor();
    await page.close();
  });
});

describe("decor editor", () => {
  const last = (d) => d.items[d.items.length - 1];

  it("adds, rotates, removes; Escape clears first, then leaves", async () => {
    const page = await openOffice(agentsOf(2));
    await page.getByRole("button", { name: "Decorate the office" }).click();
    await page.getByRole("button", { name: "Add Sofa" }).click();
    let d = await stored(page);
    const sofa = last(d);
    assert.match(sofa.id, /^i-[0-9a-z]+-[0-9a-z]+$/);
    assert.deepEqual([sofa.kind, sofa.x, sofa.z, sofa.rot], ["sofa", 4.5, 1.5, 0]);
    await page.locator(".de-status", { hasText: "R rotates · Delete removes" }).waitFor();
    assert.equal(await page.locator(".de-add", { hasText: "Sofa" }).locator(".de-n").innerText(), "×2");
    await page.keyboard.press("r");
    assert.ok(Math.abs(last(await stored(page)).rot - Math.PI / 4) < 1e-9);
    await page.keyboard.press("Shift+R");
    assert.equal(last(await stored(page)).rot, 0);
    await page.keyboard.press("Delete");
    d = await stored(page);
    assert.equal(d.items.length, 16);
    await page.locator(".de-status", { hasText: "Click a piece of furniture in the office to move it." }).waitFor();
    await page.getByRole("button", { name: "Add Plant", exact: true }).click();
    await page.keyboard.press("Escape");
    await page.locator(".de-status", { hasText: "Click a piece of furniture" }).waitFor();
    assert.equal(await page.getByRole("heading", { name: "Decorate the office" }).count(), 1);
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Office", exact: true }).waitFor();
    await page.close();
  });

  it("a painting dragged to (-8, 3) hangs on the left wall", async () => {
    const page = await openOffice(agentsOf(1));
    await page.getByRole("button", { name: "Decorate the office" }).click();
    await viewReady(page);
    const { toPage, toFloor } = await projector(page);
    const from = toPage(-8.85, 2.8, -3.6);
    const f1 = toFloor(from.x, from.y);
    const offset = { x: -8.8 - f1.x, z: -3.6 - f1.z };
    const goal = { x: -8 - offset.x, z: 3 - offset.z };
    const to = toPage(goal.x, 0, goal.z);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.locator(".de-status", { hasText: "Painting" }).waitFor();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.mouse.up();
    const paint = (await stored(page)).items.find((i) => i.id === "d-paint");
    assert.deepEqual([paint.x, paint.z, paint.rot], [-8.8, 3, Math.PI / 2]);
    await page.close();
  });

  it("the 81st piece is refused; Reset restores the default look", async () => {
    const full = { floor: "checker", wall: "sage", light: "night", items: Array.from({ length: 80 }, (_, i) => ({ id: `p${i}`, kind: "plant", x: (i % 10) - 5, z: Math.floor(i / 10) - 4, rot: 0 })) };
    const page = await openOffice(agentsOf(1), {}, JSON.stringify(full));
    await page.getByRole("button", { name: "Decorate the office" }).click();
    await page.getByRole("button", { name: "Add Sofa" }).click();
    await page.locator(".de-status", { hasText: "Click a piece of furniture" }).waitFor();
    assert.equal((await stored(page)).items.length, 80);
    await page.getByRole("button", { name: "Reset", exact: true }).click();
    assert.equal(await answerConfirm(page), "Reset the office to its original look?");
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("agent.office.decor")).items.length === 16);
    const d = await stored(page);
    assert.deepEqual([d.floor, d.wall, d.light, d.items[0].id, d.items[15].id], ["oak", "cream", "sunset", "d-rug", "d-plant3"]);
    await page.close();
  });

  it("the stored decor survives a reload", async () => {
    const page = await openOffice(agentsOf(1));
    await page.getByRole("button", { name: "Decorate the office" }).click();
    await page.getByRole("tab", { name: "Floor" }).click();
    await page.getByRole("button", { name: "Terrazzo" }).click();
    await page.getByRole("tab", { name: "Lighting" }).click();
    await page.getByRole("button", { name: "Cozy" }).click();
    await page.reload();
    await page.locator(".vt-rail").getByRole("button", { name: "Office" }).click();
    await page.getByRole("button", { name: "Decorate the office" }).click();
    await page.getByRole("tab", { name: "Lighting" }).click();
    assert.equal(await page.getByRole("button", { name: "Cozy" }).getAttribute("aria-pressed"), "true");
    assert.deepEqual([(await stored(page)).floor, (await stored(page)).light], ["terrazzo", "cozy"]);
    await page.close();
  });
});

describe("rendering", () => {
  // The panel's picture once a few frames have been drawn since the last change: the
  // screen's pixels in the panel's box, without a locator screenshot's wait for the element
  // to hold still over frames (each a software-rendered WebGL frame).
  async function still(page) {
    await page.evaluate(() => new Promise((r) => { let k = 0; const f = () => (++k >= 4 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); }));
    return page.screenshot({ clip: await page.locator(".op").boundingBox() });
  }

  it("draws through WebGL2; the picture changes with the decor", async () => {
    const page = await openOffice(agentsOf(8));
    await viewReady(page);
    assert.equal(await page.evaluate(() => !!document.querySelector('[data-screen="monitor"] .ov-canvas').getContext("webgl2")), true);
    const shots = {};
    const shoot = async (name) => {
      shots[name] = await still(page);
      const file = join(outDir, `office-${name}.png`);
      writeFileSync(file, shots[name]);
      const colours = uniqueColours(file);
      assert.ok(colours >= 200, `${name}: ${colours} colours`);
    };
    await shoot("default");
    await page.getByRole("button", { name: "Decorate the office" }).click();
    await viewReady(page);
    for (const [tab, pick, name] of [["Floor", "Checker", "checker"], ["Walls", "Sage", "sage"], ["Lighting", "Night", "night"]]) {
      await page.getByRole("tab", { name: tab }).click();
      await page.getByRole("button", { name: pick, exact: true }).click();
      await shoot(name);
    }
    for (const a of ["default", "checker", "sage"]) assert.ok(!shots[a].equals(shots.night), `${a} equals night`);
    assert.ok(!shots.default.equals(shots.checker) && !shots.checker.equals(shots.sage));
    for (const light of ["Daylight", "Sunset", "Cozy", "Neon"]) {
      await page.getByRole("button", { name: light }).click();
      await shoot(`light-${light.toLowerCase()}`);
    }
    writeFileSync(join(outDir, "office-editor.png"), await page.screenshot({ fullPage: true }));
    await page.close();
  });

  it("a close-up of each colour's character at its desk", async () => {
    const agents = agentsOf(8);
    const sessions = agents.map((a, i) => ({ id: `s${i + 1}`, title: "", agentId: a.id }));
    const page = await openOffice(agents, { sessions_list: sessions, bg_list: sessions.map((s) => running(s.id)) });
    for (const a of agents) await label(page, a.id, "Working").waitFor();
    await viewReady(page);
    for (let i = 0; i < 4; i++) await page.getByRole("button", { name: "Zoom in" }).click();
    await page.waitForFunction(() => window.__officeView.debug().zoom === 0.45);
    await page.evaluate(() => document.querySelector(".ov-labels").style.visibility = "hidden");
    await still(page);
    const { toPage } = await projector(page, 0.45);
    // eight desks: three columns, rows of 3, 3 and 2
    const seats = [0, 1, 2, 3, 4, 5, 6, 7].map((i) => {
      const r = Math.floor(i / 3);
      const b = Math.min(3, 8 - r * 3);
      return { x: -2 + ((i % 3) - (b - 1) / 2) * 2.4, z: -3.6 + 2.9 * r };
    });
    for (const [i, s] of seats.entries()) {
      const top = toPage(s.x, 2.9, s.z);
      const foot = toPage(s.x, 0, s.z);
      const h = Math.max(40, foot.y - top.y);
      const clip = { x: top.x - h * 0.45, y: top.y, width: h * 0.9, height: h };
      const file = join(outDir, `office-character-${COLORS[i]}.png`);
      writeFileSync(file, await page.screenshot({ clip }));
      assert.ok(uniqueColours(file) > 30, `${COLORS[i]} close-up looks blank`);
    }
    await page.close();
  });
});
