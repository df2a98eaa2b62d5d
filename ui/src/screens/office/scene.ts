// The shared 3D office: the room, desks, furniture and characters drawn with three.js, and
// one renderer per office view with its orbit camera, picking and pointer handling.
import * as THREE from "three";
import { clampPlace, kindOf, lightOf, wallOf, type DecorItem, type OfficeDecor } from "../../office/decor/catalogue";
import { decor as decorActions, decorStore } from "../../office/decor/store";
import { drawFloor, drawWall, drawWindow, FLOOR_TEXTURE, WALL_TEXTURE } from "../../office/decor/textures";
import type { OfficeCharacter } from "./characters";
import {
  buildModel,
  cachedMat,
  characterParts,
  bake,
  desksParts,
  disposeModel,
  furnitureParts,
  glowMaterials,
  JOINTS,
  matte,
  Parts,
} from "./models";
import { officeSimulation, type OfficeSimulation } from "./simulation";

const PI = Math.PI;

// Joint transforms of one character, computed on the CPU into the shared character mesh.
interface Rig {
  c: OfficeCharacter;
  nodes: THREE.Object3D[];
  local: { pos: Float32Array; nrm: Float32Array }[];
  offset: number; // first vertex in the shared buffer
  count: number;
  bubble: THREE.Sprite;
}

function canvasTexture(size: number, draw: (g: CanvasRenderingContext2D, s: number) => void, w = size, h = size) {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  const g = c.getContext("2d");
  if (g) draw(g, size);
  const t = new THREE.CanvasTexture(c);
  t.colorSpace = THREE.SRGBColorSpace;
  t.anisotropy = 4;
  return t;
}

let bubbleTexture: THREE.Texture | null = null;
function bubbleMaterial() {
  bubbleTexture ??= canvasTexture(128, (g) => {
    g.fillStyle = "#f5a524";
    g.beginPath();
    g.arc(64, 58, 50, 0, PI * 2);
    g.fill();
    g.beginPath();
    g.moveTo(50, 100);
    g.lineTo(64, 126);
    g.lineTo(78, 100);
    g.fill();
    g.fillStyle = "#fff";
    g.font = "bold 72px sans-serif";
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.fillText("!", 64, 62);
  });
  return cachedMat("bubble", () => new THREE.SpriteMaterial({ map: bubbleTexture!, depthTest: false, transparent: true }));
}

export class OfficeScene {
  readonly scene = new THREE.Scene();
  readonly sim: OfficeSimulation;
  private floor: THREE.Mesh;
  private floorTex: THREE.Texture | null = null;
  private walls: THREE.Mesh[] = [];
  private wallTex: THREE.Texture | null = null;
  private windowMat: THREE.MeshStandardMaterial;
  private windowTex: THREE.Texture | null = null;
  private hemi: THREE.HemisphereLight;
  private sun: THREE.DirectionalLight;
  private fill: THREE.DirectionalLight;
  private lamps: THREE.PointLight[] = [];
  private desks: THREE.Group | null = null;
  readonly furniture = new Map<string, { kind: string; group: THREE.Group }>();
  private rigs: Rig[] = [];
  private charMesh: THREE.Mesh | null = null;
  readonly ring: THREE.Mesh;
  private applied: { floor?: string; wall?: string; light?: string } = {};
  private lastTick = -1;

  constructor(sim: OfficeSimulation) {
    this.sim = sim;
    const s = this.scene;
    // floor on a dark slab
    const slab = new THREE.Mesh(new THREE.BoxGeometry(18.4, 0.3, 14.4), new THREE.MeshStandardMaterial({ color: "#3b2a1e", roughness: 0.9 }));
    slab.position.y = -0.151;
    slab.receiveShadow = true;
    s.add(slab);
    this.floor = new THREE.Mesh(new THREE.PlaneGeometry(18, 14), new THREE.MeshStandardMaterial({ roughness: 0.8 }));
    this.floor.rotation.x = -PI / 2;
    this.floor.receiveShadow = true;
    s.add(this.floor);
    // walls: a solid shell, an inner face carrying the colour or texture, a skirting, windows
    const shell = new Parts();
    shell.box(18.4, 6.2, 0.3, -0.2, 3.1, -7.16, "#5a4a3e").box(0.3, 6.2, 14, -9.16, 3.1, 0, "#5a4a3e");
    shell.box(18, 0.32, 0.06, 0, 0.16, -6.97, "#3b2a1e").box(0.06, 0.32, 14, -8.97, 0.16, 0, "#3b2a1e");
    const panes = new Parts();
    for (const [x, z, ry] of [[-3.2, -6.98, 0], [1.6, -6.98, 0], [-8.98, -1.4, PI / 2]] as const) {
      const dx = ry ? 0 : 1;
      const dz = ry ? 1 : 0;
      const o = (a: number, b: number) => [x + dx * a + (ry ? 0.03 : 0), b, z + dz * a + (ry ? 0 : 0.03)] as const;
      const frame = "#f1ece4";
      shell.box(3.0, 0.12, 0.12, ...o(0, 4.66), frame, { ry }).box(3.0, 0.12, 0.12, ...o(0, 2.14), frame, { ry });
      shell.box(0.12, 2.6, 0.12, ...o(-1.46, 3.4), frame, { ry }).box(0.12, 2.6, 0.12, ...o(1.46, 3.4), frame, { ry });
      shell.box(0.06, 2.4, 0.08, ...o(0, 3.4), frame, { ry });
      shell.box(3.2, 0.08, 0.3, ...o(0, 2.06), frame, { ry });
      panes.add(new THREE.PlaneGeometry(2.8, 2.4), x + (ry ? 0.02 : 0), 3.4, z + (ry ? 0 : 0.02), "#ffffff", { ry });
    }
    const shellModel = buildModel(shell);
    for (const m of shellModel.children) (m as THREE.Mesh).castShadow = false;
    s.add(shellModel);
    for (const [w, x, z, ry] of [[18, 0, -6.99, 0], [14, -8.99, 0, PI / 2]] as const) {
      const face = new THREE.Mesh(new THREE.PlaneGeometry(w, 6.2), new THREE.MeshStandardMaterial({ roughness: 0.95 }));
      face.position.set(x, 3.1, z);
      face.rotation.y = ry;
      face.receiveShadow = true;
      face.userData.width = w;
      this.walls.push(face);
      s.add(face);
    }
    this.windowMat = new THREE.MeshStandardMaterial({ color: "#000000", emissive: "#ffffff", roughness: 1 });
    const paneGeo = new THREE.BufferGeometry();
    {
      // the panes keep their own uv so each shows the whole picture
      const list = panes.list.map((p) => {
        const g = new THREE.PlaneGeometry(2.8, 2.4);
        g.applyMatrix4(p.m);
        return g;
      });
      let n = 0;
      const pos: number[] = [];
      const nrm: number[] = [];
      const uv: number[] = [];
      const idx: number[] = [];
      for (const g of list) {
        pos.push(...(g.getAttribute("position").array as Float32Array));
        nrm.push(...(g.getAttribute("normal").array as Float32Array));
        uv.push(...(g.getAttribute("uv").array as Float32Array));
        for (const i of Array.from(g.index!.array)) idx.push(i + n);
        n += g.getAttribute("position").count;
      }
      paneGeo.setAttribute("position", new THREE.Float32BufferAttribute(pos, 3));
      paneGeo.setAttribute("normal", new THREE.Float32BufferAttribute(nrm, 3));
      paneGeo.setAttribute("uv", new THREE.Float32BufferAttribute(uv, 2));
      paneGeo.setIndex(idx);
    }
    s.add(new THREE.Mesh(paneGeo, this.windowMat));
    // lights
    this.hemi = new THREE.HemisphereLight("#ffffff", "#444444", 1);
    s.add(this.hemi);
    this.sun = new THREE.DirectionalLight("#ffffff", 1);
    this.sun.castShadow = true;
    this.sun.shadow.mapSize.set(2048, 2048);
    Object.assign(this.sun.shadow.camera, { left: -14, right: 14, top: 14, bottom: -14, near: 1, far: 60 });
    this.sun.shadow.bias = -0.0004;
    this.sun.shadow.normalBias = 0.03;
    s.add(this.sun, this.sun.target);
    this.fill = new THREE.DirectionalLight("#ffffff", 0.2);
    this.fill.position.set(-10, 8, -6);
    s.add(this.fill);
    for (let i = 0; i < 4; i++) {
      const l = new THREE.PointLight("#ffb25a", 0, 7, 1.6);
      this.lamps.push(l);
      s.add(l);
    }
    // selection ring
    this.ring = new THREE.Mesh(
      new THREE.RingGeometry(0.92, 1, 48),
      new THREE.MeshBasicMaterial({ color: "#f5a524", depthTest: false, transparent: true, side: THREE.DoubleSide }),
    );
    this.ring.rotation.x = -PI / 2;
    this.ring.position.y = 0.03;
    this.ring.renderOrder = 10;
    this.ring.visible = false;
    s.add(this.ring);

    this.rebuildDesks();
    if (sim.decor) this.applyDecor(sim.decor);
    this.rebuildCharacters();
    sim.onChange((c) => {
      if (c === "desks") this.rebuildDesks();
      else if (c === "characters") this.rebuildCharacters();
      else if (c === "decor" && sim.decor) this.applyDecor(sim.decor);
    });
  }

  private rebuildDesks() {
    if (this.desks) {
      this.scene.remove(this.desks);
      disposeModel(this.desks);
      this.desks = null;
    }
    if (this.sim.world.seats.length === 0) return;
    this.desks = buildModel(desksParts(this.sim.world.seats));
    this.scene.add(this.desks);
    this.applyLight(true);
  }

  applyDecor(d: OfficeDecor) {
    if (d.floor !== this.applied.floor) {
      this.floorTex?.dispose();
      const spec = FLOOR_TEXTURE[d.floor] ?? FLOOR_TEXTURE.oak!;
      const t = canvasTexture(spec.size, (g, s) => drawFloor(g, d.floor, s));
      t.wrapS = t.wrapT = THREE.RepeatWrapping;
      t.repeat.set(...spec.repeat);
      this.floorTex = t;
      const m = this.floor.material as THREE.MeshStandardMaterial;
      m.map = t;
      m.needsUpdate = true;
    }
    if (d.wall !== this.applied.wall) {
      this.wallTex?.dispose();
      this.wallTex = null;
      const w = wallOf(d.wall);
      const spec = w.texture ? WALL_TEXTURE[w.texture] : undefined;
      for (const face of this.walls) {
        const m = face.material as THREE.MeshStandardMaterial;
        m.map?.dispose();
        if (spec) {
          const t = canvasTexture(spec.size, (g, s) => drawWall(g, w.texture!, s));
          t.wrapS = t.wrapT = THREE.RepeatWrapping;
          t.repeat.set((spec.repeat[0] * face.userData.width) / 18, spec.repeat[1]);
          m.map = t;
          m.color.set("#ffffff");
        } else {
          m.map = null;
          m.color.set(w.color);
        }
        m.needsUpdate = true;
      }
    }
    this.syncFurniture(d.items);
    const lightChanged = d.light !== this.applied.light;
    this.applied = { floor: d.floor, wall: d.wall, light: d.light };
    this.applyLight(lightChanged);
  }

  private syncFurniture(items: readonly DecorItem[]) {
    const ids = new Set(items.map((i) => i.id));
    for (const [id, f] of this.furniture) {
      if (!ids.has(id)) {
        this.scene.remove(f.group);
        disposeModel(f.group);
        this.furniture.delete(id);
      }
    }
    for (const it of items) {
      let f = this.furniture.get(it.id);
      if (f && f.kind !== it.kind) {
        this.scene.remove(f.group);
        disposeModel(f.group);
        f = undefined;
      }
      if (!f) {
        const flat = it.kind === "rug" || it.kind === "rugRound";
        const group = buildModel(furnitureParts(it.kind), !flat);
        group.userData.itemId = it.id;
        f = { kind: it.kind, group };
        this.furniture.set(it.id, f);
        this.scene.add(group);
      }
      f.group.position.set(it.x, 0, it.z);
      f.group.rotation.y = it.rot;
    }
    this.placeRing();
  }

  private applyLight(redrawWindow: boolean) {
    const L = lightOf(this.applied.light ?? "sunset");
    this.hemi.color.set(L.sky);
    this.hemi.groundColor.set(L.ground);
    this.hemi.intensity = L.hemi;
    this.sun.color.set(L.sun);
    this.sun.intensity = L.sunI;
    this.sun.position.set(10, L.sunY, 9);
    this.fill.color.set(L.fill);
    this.fill.intensity = L.fillI;
    if (redrawWindow) {
      this.windowTex?.dispose();
      this.windowTex = canvasTexture(256, (g) => drawWindow(g, L.id), 256, 192);
      this.windowMat.emissiveMap = this.windowTex;
      this.windowMat.needsUpdate = true;
    }
    this.windowMat.emissiveIntensity = L.window;
    for (const m of glowMaterials) {
      const { glow, base } = m.userData as { glow: string; base: number };
      m.emissiveIntensity = glow === "lamp" ? (L.lamps ? 1.3 : 0) : base * (0.6 + L.screen);
    }
    const lamps = (this.sim.decor?.items ?? []).filter((i) => i.kind === "floorLamp").slice(0, 4);
    this.lamps.forEach((l, i) => {
      const it = lamps[i];
      if (it && L.lamps) {
        l.position.set(it.x, 1.8, it.z);
        l.intensity = L.id === "neon" ? 9 : 7;
        l.color.set(L.id === "neon" ? "#ff5fc8" : "#ffb25a");
      } else l.intensity = 0;
    });
  }

  // The selection ring around the selected piece (or hidden).
  placeRing(id = decorStore.get().selected, at?: { x: number; z: number }) {
    const it = id ? this.sim.decor?.items.find((i) => i.id === id) : undefined;
    const k = it && kindOf(it.kind);
    if (!it || !k || !this.ringOn) {
      this.ring.visible = false;
      return;
    }
    const s = Math.max(k.w, k.d) * 0.6 + 0.15;
    this.ring.scale.set(s, s, 1);
    this.ring.position.set(at?.x ?? it.x, 0.03, at?.z ?? it.z);
    this.ring.visible = true;
  }
  ringOn = false;

  // Moves a piece's model and the ring without touching the decor.
  preview(id: string, x: number, z: number, rot: number) {
    const f = this.furniture.get(id);
    if (!f) return;
    f.group.position.set(x, 0, z);
    f.group.rotation.y = rot;
    this.placeRing(id, { x, z });
  }

  private rebuildCharacters() {
    for (const r of this.rigs) this.scene.remove(r.bubble);
    if (this.charMesh) {
      this.scene.remove(this.charMesh);
      this.charMesh.geometry.dispose();
      this.charMesh = null;
    }
    this.rigs = [];
    const chars = [...this.sim.characters.values()];
    if (chars.length === 0) return;
    const pos: number[] = [];
    const nrm: number[] = [];
    const col: number[] = [];
    let vertex = 0;
    for (const c of chars) {
      const parts = characterParts(c.look);
      const nodes = JOINTS.map(() => new THREE.Object3D());
      const [root, hips, torso, head, armL, foreL, armR, foreR, thighL, shinL, thighR, shinR] = nodes as [
        THREE.Object3D, THREE.Object3D, THREE.Object3D, THREE.Object3D, THREE.Object3D, THREE.Object3D,
        THREE.Object3D, THREE.Object3D, THREE.Object3D, THREE.Object3D, THREE.Object3D, THREE.Object3D,
      ];
      root.add(hips);
      hips.add(torso, thighL, thighR);
      torso.add(head, armL, armR);
      armL.add(foreL);
      armR.add(foreR);
      thighL.add(shinL);
      thighR.add(shinR);
      head.position.y = 0.74;
      armL.position.set(0.38, 0.66, 0);
      armR.position.set(-0.38, 0.66, 0);
      foreL.position.y = foreR.position.y = -0.4;
      thighL.position.set(0.14, -0.02, 0);
      thighR.position.set(-0.14, -0.02, 0);
      shinL.position.y = shinR.position.y = -0.44;
      const local: Rig["local"] = [];
      const offset = vertex;
      JOINTS.forEach((name) => {
        const g = bake(parts[name].list);
        if (!g) {
          local.push({ pos: new Float32Array(0), nrm: new Float32Array(0) });
          return;
        }
        const p = g.getAttribute("position").array as Float32Array;
        const n = g.getAttribute("normal").array as Float32Array;
        local.push({ pos: p.slice(), nrm: n.slice() });
        pos.push(...p);
        nrm.push(...n);
        col.push(...(g.getAttribute("color").array as Float32Array));
        vertex += p.length / 3;
        g.dispose();
      });
      const bubble = new THREE.Sprite(bubbleMaterial());
      bubble.scale.set(0.7, 0.7, 1);
      bubble.center.set(0.5, 0); // its tip stands on the point
      bubble.renderOrder = 20;
      bubble.visible = false;
      this.scene.add(bubble);
      this.rigs.push({ c, nodes, local, offset, count: vertex - offset, bubble });
    }
    const geo = new THREE.BufferGeometry();
    geo.setAttribute("position", new THREE.Float32BufferAttribute(pos, 3).setUsage(THREE.DynamicDrawUsage));
    geo.setAttribute("normal", new THREE.Float32BufferAttribute(nrm, 3).setUsage(THREE.DynamicDrawUsage));
    geo.setAttribute("color", new THREE.Float32BufferAttribute(col, 3));
    this.charMesh = new THREE.Mesh(geo, matte());
    this.charMesh.castShadow = true;
    this.charMesh.receiveShadow = true;
    this.charMesh.frustumCulled = false;
    this.scene.add(this.charMesh);
    this.updateCharacters(0);
  }

  // Advances the simulation once per animation frame, whatever the number of views.
  tick(stamp: number, dt: number) {
    if (stamp === this.lastTick) return;
    this.lastTick = stamp;
    this.sim.frame(dt);
    this.updateCharacters(stamp / 1000);
  }

  private updateCharacters(seconds: number) {
    const mesh = this.charMesh;
    if (!mesh) return;
    const posA = mesh.geometry.getAttribute("position") as THREE.BufferAttribute;
    const nrmA = mesh.geometry.getAttribute("normal") as THREE.BufferAttribute;
    const P = posA.array as Float32Array;
    const N = nrmA.array as Float32Array;
    const still = this.sim.reducedMotion();
    for (const r of this.rigs) {
      const c = r.c;
      const [root, hips, torso, head, armL, foreL, armR, foreR, thighL, shinL, thighR, shinR] = r.nodes as THREE.Object3D[];
      const j = c.joints;
      root!.position.set(c.pos.x, 0, c.pos.z);
      root!.rotation.y = c.bodyYaw;
      root!.scale.setScalar(c.look.height);
      hips!.position.y = c.hip;
      torso!.position.y = 0.1 + c.bob;
      torso!.rotation.set(j.lean, j.twist, 0);
      head!.rotation.set(j.headPitch, j.headYaw, 0, "YXZ");
      armL!.rotation.set(-j.armL.lift, 0, j.armL.spread);
      armR!.rotation.set(-j.armR.lift, 0, -j.armR.spread);
      foreL!.rotation.x = -j.armL.elbow;
      foreR!.rotation.x = -j.armR.elbow;
      thighL!.rotation.x = -j.legL.thigh;
      thighR!.rotation.x = -j.legR.thigh;
      shinL!.rotation.x = j.legL.knee;
      shinR!.rotation.x = j.legR.knee;
      root!.updateMatrixWorld(true);
      let o = r.offset * 3;
      r.nodes.forEach((node, ji) => {
        const e = node.matrixWorld.elements;
        const { pos, nrm } = r.local[ji]!;
        for (let i = 0; i < pos.length; i += 3) {
          const x = pos[i]!;
          const y = pos[i + 1]!;
          const z = pos[i + 2]!;
          P[o] = e[0]! * x + e[4]! * y + e[8]! * z + e[12]!;
          P[o + 1] = e[1]! * x + e[5]! * y + e[9]! * z + e[13]!;
          P[o + 2] = e[2]! * x + e[6]! * y + e[10]! * z + e[14]!;
          const a = nrm[i]!;
          const b = nrm[i + 1]!;
          const d = nrm[i + 2]!;
          N[o] = e[0]! * a + e[4]! * b + e[8]! * d;
          N[o + 1] = e[1]! * a + e[5]! * b + e[9]! * d;
          N[o + 2] = e[2]! * a + e[6]! * b + e[10]! * d;
          o += 3;
        }
      });
      const waiting = c.state === "waiting";
      r.bubble.visible = waiting;
      if (waiting) r.bubble.position.set(c.pos.x, 2.55 + (still ? 0 : Math.sin(seconds * 4) * 0.06), c.pos.z);
    }
    posA.needsUpdate = true;
    nrmA.needsUpdate = true;
  }

  // The character boxes for picking.
  characterAt(ray: THREE.Ray): { id: string; distance: number } | null {
    let best: { id: string; distance: number } | null = null;
    const box = new THREE.Box3();
    const hit = new THREE.Vector3();
    for (const r of this.rigs) {
      const c = r.c;
      const top = c.anchor().y - 0.6;
      box.min.set(c.pos.x - 0.5, 0, c.pos.z - 0.5);
      box.max.set(c.pos.x + 0.5, top, c.pos.z + 0.5);
      if (ray.intersectBox(box, hit)) {
        const d = hit.distanceTo(ray.origin);
        if (!best || d < best.distance) best = { id: c.agentId, distance: d };
      }
    }
    return best;
  }
}

let shared: OfficeScene | null = null;
export function officeScene(): OfficeScene {
  shared ??= new OfficeScene(officeSimulation());
  return shared;
}

// ----- one view -----

export interface ViewOptions {
  mini: boolean;
  editing: boolean;
  onOpenAgent(id: string): void;
  onOpen(): void;
  onHover(id: string | null): void;
  labels(): Map<string, HTMLElement>;
}

export interface ViewHandle {
  zoomBy(d: number): void;
  resetView(): void;
  setEditing(on: boolean): void;
  dispose(): void;
  // test hooks: the camera's pose and a point's place on the canvas
  debug(): {
    theta: number;
    phi: number;
    zoom: number;
    characters: { id: string; serial: number; seat: { x: number; z: number } }[];
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export class OrbitCamera {
  readonly camera = new THREE.PerspectiveCamera(32, 1, 0.1, 200);
  readonly target = new THREE.Vector3(0, 0.8, 0.4);
  theta: number;
  phi: number;
  zoom = 1;
  radius = 36;
  private lastInput = -Infinity;
  private sway = 0;

  constructor(readonly mini: boolean) {
    this.theta = mini ? 0.2 * PI : PI / 4;
    this.phi = mini ? 0.28 * PI : 0.3 * PI;
  }
  fit(w: number, h: number) {
    const a = w / Math.max(1, h);
    this.camera.aspect = a;
    this.camera.updateProjectionMatrix();
    this.radius = this.mini ? clamp(27 * Math.max(1, 1.45 / a), 24, 44) : clamp(36 * Math.max(1, 1.7 / a), 30, 64);
    this.apply();
  }
  input(now: number) {
    this.lastInput = now;
    this.sway = 0;
  }
  drag(dx: number, dy: number, now: number) {
    this.theta = clamp(this.theta - 0.006 * dx, 0.04 * PI, 0.46 * PI);
    this.phi = clamp(this.phi - 0.005 * dy, 0.14, 0.45 * PI);
    this.input(now);
  }
  zoomBy(d: number, now: number) {
    this.zoom = clamp(this.zoom + d, 0.45, 1.5);
    this.input(now);
  }
  reset(now: number) {
    this.zoom = 1;
    this.theta = PI / 4;
    this.phi = 0.3 * PI;
    this.input(now);
  }
  update(dt: number, now: number, still: boolean) {
    if (!still && (this.mini || now - this.lastInput > 6000)) {
      this.sway += dt;
      const goal = PI / 4 + Math.sin(0.12 * this.sway) * (this.mini ? 0.14 : 0.1) * PI;
      this.theta += (goal - this.theta) * (1 - Math.exp(-0.6 * dt));
    }
    this.apply();
  }
  apply() {
    const R = this.radius * this.zoom;
    const { theta, phi } = this;
    this.camera.position.set(
      this.target.x + R * Math.sin(phi) * Math.sin(theta),
      this.target.y + R * Math.cos(phi),
      this.target.z + R * Math.sin(phi) * Math.cos(theta),
    );
    this.camera.lookAt(this.target);
    this.camera.updateMatrixWorld();
  }
}

export function webglAvailable(): boolean {
  try {
    const c = document.createElement("canvas");
    return !!c.getContext("webgl2");
  } catch {
    return false;
  }
}

const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

function typingTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return el.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName);
}

export function mountView(container: HTMLElement, canvas: HTMLCanvasElement, opts: ViewOptions): ViewHandle | null {
  const world = officeScene();
  let renderer: THREE.WebGLRenderer;
  try {
    renderer = new THREE.WebGLRenderer({
      canvas,
      antialias: true,
      alpha: true,
      powerPreference: opts.mini ? "low-power" : "default",
    });
  } catch {
    return null;
  }
  renderer.setPixelRatio(Math.min(devicePixelRatio || 1, opts.mini ? 1.5 : 2));
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFShadowMap;
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  const orbit = new OrbitCamera(opts.mini);
  let editing = opts.editing;
  world.ringOn = editing;
  world.placeRing();

  const fit = () => {
    const w = container.clientWidth || 1;
    const h = container.clientHeight || 1;
    renderer.setSize(w, h, false);
    orbit.fit(w, h);
  };
  fit();
  const ro = new ResizeObserver(fit);
  ro.observe(container);

  const raycaster = new THREE.Raycaster();
  const ndc = new THREE.Vector2();
  const floorPlane = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0);
  const rayAt = (cx: number, cy: number) => {
    const r = canvas.getBoundingClientRect();
    ndc.set(((cx - r.left) / r.width) * 2 - 1, -((cy - r.top) / r.height) * 2 + 1);
    raycaster.setFromCamera(ndc, orbit.camera);
    return raycaster.ray;
  };
  const pick = (cx: number, cy: number) => {
    const ray = rayAt(cx, cy);
    const groups = [...world.furniture.values()].map((f) => f.group);
    const hits = raycaster.intersectObjects(groups, true);
    let item: { id: string; distance: number } | null = null;
    if (hits[0]) {
      let o: THREE.Object3D | null = hits[0].object;
      while (o && !o.userData.itemId) o = o.parent;
      if (o) item = { id: o.userData.itemId as string, distance: hits[0].distance };
    }
    const who = world.characterAt(ray);
    const floor = ray.intersectPlane(floorPlane, new THREE.Vector3());
    return { item, who, floor };
  };

  // pointer
  let press: { x: number; y: number; id: number; dragged: boolean } | null = null;
  let piece: { id: string; kind: string; dx: number; dz: number; rot: number; x: number; z: number } | null = null;
  let hoverAt: { x: number; y: number } | null = null;
  let hovered: string | null = null;
  const snap = (v: number) => Math.round(v / 0.25) * 0.25;

  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    press = { x: e.clientX, y: e.clientY, id: e.pointerId, dragged: false };
    if (editing) {
      const { item, floor } = pick(e.clientX, e.clientY);
      const it = item && world.sim.decor?.items.find((i) => i.id === item.id);
      if (it && floor) {
        piece = { id: it.id, kind: it.kind, dx: it.x - floor.x, dz: it.z - floor.z, rot: it.rot, x: it.x, z: it.z };
        decorActions.select(it.id);
        canvas.setPointerCapture(e.pointerId);
      }
    }
  };
  const onMove = (e: PointerEvent) => {
    if (press && (e.buttons & 1) !== 0) {
      const dx = e.clientX - press.x;
      const dy = e.clientY - press.y;
      if (!press.dragged && Math.hypot(dx, dy) > 4) press.dragged = true;
      if (piece) {
        const floor = rayAt(e.clientX, e.clientY).intersectPlane(floorPlane, new THREE.Vector3());
        if (floor) {
          const p = clampPlace(piece.kind, snap(floor.x + piece.dx), snap(floor.z + piece.dz), piece.rot);
          piece.x = p.x;
          piece.z = p.z;
          piece.rot = p.rot;
          world.preview(piece.id, p.x, p.z, p.rot);
        }
        return;
      }
      if (press.dragged && !opts.mini) {
        orbit.drag(e.movementX || 0, e.movementY || 0, performance.now());
      }
      return;
    }
    hoverAt = { x: e.clientX, y: e.clientY };
  };
  const onUp = (e: PointerEvent) => {
    if (!press || e.button !== 0) return;
    const p = press;
    press = null;
    if (piece) {
      const pc = piece;
      piece = null;
      if (canvas.hasPointerCapture(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
      const floor = rayAt(e.clientX, e.clientY).intersectPlane(floorPlane, new THREE.Vector3());
      if (p.dragged && floor) decorActions.moveItem(pc.id, pc.x, pc.z, pc.rot);
      else {
        // nothing stored: the previewed model goes back to its place
        const it = world.sim.decor?.items.find((i) => i.id === pc.id);
        if (it) world.preview(it.id, it.x, it.z, it.rot);
        world.placeRing();
      }
      return;
    }
    if (p.dragged) return;
    if (opts.mini) {
      opts.onOpen();
      return;
    }
    const { item, who } = pick(e.clientX, e.clientY);
    if (editing) decorActions.select(item?.id ?? null);
    else if (who) opts.onOpenAgent(who.id);
  };
  const onLeave = () => {
    hoverAt = null;
    if (hovered) {
      hovered = null;
      opts.onHover(null);
    }
  };
  const onWheel = (e: WheelEvent) => {
    if (!(e.ctrlKey || e.metaKey) || opts.mini) return;
    e.preventDefault();
    orbit.zoomBy(0.0025 * e.deltaY, performance.now());
  };
  const onKey = (e: KeyboardEvent) => {
    if (!editing || typingTarget(e.target)) return;
    const sel = decorStore.get().selected;
    if (e.key === "Escape") {
      if (sel) decorActions.select(null);
      return;
    }
    if (!sel) return;
    if (e.key === "r" || e.key === "R") decorActions.rotateItem(sel, e.shiftKey ? -PI / 4 : PI / 4);
    else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      decorActions.removeItem(sel);
    }
  };
  canvas.style.touchAction = "none";
  canvas.addEventListener("pointerdown", onDown);
  canvas.addEventListener("pointermove", onMove);
  canvas.addEventListener("pointerup", onUp);
  canvas.addEventListener("pointercancel", onUp);
  canvas.addEventListener("pointerleave", onLeave);
  canvas.addEventListener("wheel", onWheel, { passive: false });
  window.addEventListener("keydown", onKey);
  const unsubSel = decorStore.subscribe(() => world.placeRing());

  // frames
  let raf = 0;
  let last = performance.now();
  const v = new THREE.Vector3();
  const frame = (stamp: number) => {
    raf = requestAnimationFrame(frame);
    const dt = Math.min(0.05, Math.max(0, (stamp - last) / 1000));
    last = stamp;
    world.tick(stamp, dt);
    orbit.update(dt, stamp, reducedMotion());
    renderer.render(world.scene, orbit.camera);
    // labels
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    const labels = opts.labels();
    for (const [id, el] of labels) {
      const c = world.sim.characters.get(id);
      if (!c) continue;
      const a = c.anchor();
      v.set(a.x, a.y, a.z).project(orbit.camera);
      const behind = v.z > 1;
      el.style.transform = `translate(${((v.x + 1) / 2) * w}px, ${((1 - v.y) / 2) * h}px) translate(-50%, -100%)`;
      el.style.opacity = behind ? "0" : "";
    }
    // hover, once per frame
    if (!press && hoverAt && !opts.mini) {
      const { item, who } = pick(hoverAt.x, hoverAt.y);
      if (editing) canvas.style.cursor = item ? "move" : "grab";
      else {
        const id = who?.id ?? null;
        if (id !== hovered) {
          hovered = id;
          opts.onHover(id);
        }
        canvas.style.cursor = id ? "pointer" : "grab";
      }
      hoverAt = null;
    } else if (opts.mini) canvas.style.cursor = "pointer";
  };
  raf = requestAnimationFrame(frame);

  return {
    zoomBy: (d) => orbit.zoomBy(d, performance.now()),
    resetView: () => orbit.reset(performance.now()),
    setEditing(on) {
      editing = on;
      world.ringOn = on;
      if (!on) decorActions.select(null);
      world.placeRing();
    },
    dispose() {
      cancelAnimationFrame(raf);
      ro.disconnect();
      canvas.removeEventListener("pointerdown", onDown);
      canvas.removeEventListener("pointermove", onMove);
      canvas.removeEventListener("pointerup", onUp);
      canvas.removeEventListener("pointercancel", onUp);
      canvas.removeEventListener("pointerleave", onLeave);
      canvas.removeEventListener("wheel", onWheel);
      window.removeEventListener("keydown", onKey);
      unsubSel();
      renderer.dispose();
      renderer.forceContextLoss();
    },
    debug: () => ({
      theta: orbit.theta,
      phi: orbit.phi,
      zoom: orbit.zoom,
      characters: [...world.sim.characters.values()].map((c) => ({ id: c.agentId, serial: c.serial, seat: { x: c.seat.x, z: c.seat.z } })),
    }),
  };
}
