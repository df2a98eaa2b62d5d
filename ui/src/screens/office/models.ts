// Furniture, desk and character models from primitives. A model's parts are baked into one
// vertex-coloured geometry per material, so each piece costs one or two draw calls.
import * as THREE from "three";
import { RoundedBoxGeometry } from "three/examples/jsm/geometries/RoundedBoxGeometry.js";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { agentColor } from "../../avatar/colors";
import { SKIN_TONES, TROUSERS, type CharacterLook } from "./characters";

export type Glow = "screen" | "lamp";

interface Part {
  geo: THREE.BufferGeometry;
  color: THREE.Color;
  m: THREE.Matrix4;
  glow?: Glow;
  glowBase?: number;
  clear?: boolean;
}

const geoCache = new Map<string, THREE.BufferGeometry>();
function cached(key: string, make: () => THREE.BufferGeometry): THREE.BufferGeometry {
  let g = geoCache.get(key);
  if (!g) {
    g = make();
    g.deleteAttribute("uv");
    if (g.index) g = g.toNonIndexed();
    geoCache.set(key, g);
  }
  return g;
}

export interface PartOpts {
  rx?: number;
  ry?: number;
  rz?: number;
  sx?: number;
  sy?: number;
  sz?: number;
  glow?: Glow;
  glowBase?: number;
  clear?: boolean;
}

const tmpE = new THREE.Euler();
const tmpQ = new THREE.Quaternion();
const tmpV = new THREE.Vector3();
const tmpS = new THREE.Vector3();

export class Parts {
  list: Part[] = [];

  // Rounding segments of rounded boxes: characters, posed every frame, take fewer.
  constructor(readonly round = 2) {}

  add(geo: THREE.BufferGeometry, x: number, y: number, z: number, color: string, o: PartOpts = {}) {
    tmpE.set(o.rx ?? 0, o.ry ?? 0, o.rz ?? 0);
    tmpQ.setFromEuler(tmpE);
    const m = new THREE.Matrix4().compose(tmpV.set(x, y, z), tmpQ, tmpS.set(o.sx ?? 1, o.sy ?? 1, o.sz ?? 1));
    this.list.push({ geo, color: new THREE.Color(color), m, glow: o.glow, glowBase: o.glowBase, clear: o.clear });
    return this;
  }
  box(w: number, h: number, d: number, x: number, y: number, z: number, color: string, o?: PartOpts) {
    return this.add(cached(`b${w},${h},${d}`, () => new THREE.BoxGeometry(w, h, d)), x, y, z, color, o);
  }
  rbox(w: number, h: number, d: number, r: number, x: number, y: number, z: number, color: string, o?: PartOpts) {
    const rr = Math.min(r, w / 2 - 0.001, h / 2 - 0.001, d / 2 - 0.001);
    return this.add(cached(`r${w},${h},${d},${rr},${this.round}`, () => new RoundedBoxGeometry(w, h, d, this.round, rr)), x, y, z, color, o);
  }
  cyl(rt: number, rb: number, h: number, x: number, y: number, z: number, color: string, o?: PartOpts, seg = 14) {
    return this.add(cached(`c${rt},${rb},${h},${seg}`, () => new THREE.CylinderGeometry(rt, rb, h, seg)), x, y, z, color, o);
  }
  sphere(r: number, x: number, y: number, z: number, color: string, o?: PartOpts, seg = 12) {
    return this.add(cached(`s${r},${seg}`, () => new THREE.SphereGeometry(r, seg, Math.max(6, Math.round(seg * 0.66)))), x, y, z, color, o);
  }
  cone(r: number, h: number, x: number, y: number, z: number, color: string, o?: PartOpts) {
    return this.add(cached(`k${r},${h}`, () => new THREE.ConeGeometry(r, h, 10)), x, y, z, color, o);
  }
  torus(R: number, r: number, x: number, y: number, z: number, color: string, o?: PartOpts, arc = Math.PI * 2) {
    return this.add(cached(`t${R},${r},${arc}`, () => new THREE.TorusGeometry(R, r, 6, 20, arc)), x, y, z, color, o);
  }
  disc(r: number, x: number, y: number, z: number, color: string, o?: PartOpts) {
    return this.add(cached(`d${r}`, () => new THREE.CircleGeometry(r, 40)), x, y, z, color, { rx: -Math.PI / 2, ...o });
  }
}

// One geometry of all parts with their colours baked in as vertex colours.
export function bake(parts: readonly Part[]): THREE.BufferGeometry | null {
  if (parts.length === 0) return null;
  const geos = parts.map((p) => {
    const g = p.geo.clone();
    g.applyMatrix4(p.m);
    const n = g.getAttribute("position").count;
    const c = new Float32Array(n * 3);
    for (let i = 0; i < n; i++) {
      c[i * 3] = p.color.r;
      c[i * 3 + 1] = p.color.g;
      c[i * 3 + 2] = p.color.b;
    }
    g.setAttribute("color", new THREE.BufferAttribute(c, 3));
    return g;
  });
  const out = mergeGeometries(geos, false);
  for (const g of geos) g.dispose();
  return out;
}

const matCache = new Map<string, THREE.Material>();
export const matte = () =>
  cachedMat("matte", () => new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.85, metalness: 0 }));
const clearMat = () =>
  cachedMat("clear", () => new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.2, transparent: true, opacity: 0.55 }));

export function cachedMat<T extends THREE.Material>(key: string, make: () => T): T {
  let m = matCache.get(key);
  if (!m) matCache.set(key, (m = make()));
  return m as T;
}

// Glowing materials: one per kind and colour, so the lighting can set every screen at once.
export const glowMaterials = new Set<THREE.MeshStandardMaterial>();
function glowMat(kind: Glow, color: THREE.Color, base: number) {
  return cachedMat(`glow:${kind}:${color.getHexString()}:${base}`, () => {
    const m = new THREE.MeshStandardMaterial({ color, emissive: color, emissiveIntensity: base, roughness: 0.5 });
    m.userData = { glow: kind, base };
    glowMaterials.add(m);
    return m;
  });
}

// A group of merged meshes: matte parts in one, clear parts in one, glowing parts per colour.
export function buildModel(parts: Parts, shadows = true): THREE.Group {
  const group = new THREE.Group();
  const matteParts = parts.list.filter((p) => !p.glow && !p.clear);
  const clearParts = parts.list.filter((p) => p.clear);
  const add = (geo: THREE.BufferGeometry | null, mat: THREE.Material, cast: boolean) => {
    if (!geo) return;
    const mesh = new THREE.Mesh(geo, mat);
    mesh.castShadow = cast && shadows;
    mesh.receiveShadow = true;
    group.add(mesh);
  };
  add(bake(matteParts), matte(), true);
  add(bake(clearParts), clearMat(), false);
  const glows = new Map<string, Part[]>();
  for (const p of parts.list) {
    if (!p.glow) continue;
    const key = `${p.glow}:${p.color.getHexString()}:${p.glowBase ?? 1}`;
    glows.set(key, [...(glows.get(key) ?? []), p]);
  }
  for (const list of glows.values()) {
    const p = list[0]!;
    const geo = bake(list);
    if (geo) geo.deleteAttribute("color");
    add(geo, glowMat(p.glow!, p.color, p.glowBase ?? 1), false);
  }
  return group;
}

export function disposeModel(g: THREE.Object3D) {
  g.traverse((o) => {
    if (o instanceof THREE.Mesh) o.geometry.dispose();
  });
}

const PI = Math.PI;

function sofaParts(p: Parts, w: number, color: string, dark: string) {
  p.rbox(w, 0.32, 1.0, 0.08, 0, 0.26, 0, dark);
  const n = Math.max(1, Math.round((w - 0.4) / 1.2));
  const cw = (w - 0.44) / n;
  for (let i = 0; i < n; i++) p.rbox(cw - 0.04, 0.18, 0.78, 0.07, -w / 2 + 0.22 + cw * (i + 0.5), 0.5, 0.08, color);
  p.rbox(w, 0.62, 0.26, 0.1, 0, 0.72, -0.38, color);
  p.rbox(0.22, 0.5, 1.0, 0.08, -w / 2 + 0.11, 0.55, 0, color);
  p.rbox(0.22, 0.5, 1.0, 0.08, w / 2 - 0.11, 0.55, 0, color);
}

const BOOK_COLORS = ["#c0504d", "#4f81bd", "#9bbb59", "#f2c14e", "#8064a2", "#4bacc6", "#e07b39"];

// The parts of one furniture kind at its own origin, facing +z.
export function furnitureParts(kind: string): Parts {
  const p = new Parts();
  switch (kind) {
    case "plant":
      p.cyl(0.28, 0.2, 0.45, 0, 0.225, 0, "#c0673f");
      p.sphere(0.32, 0, 0.75, 0, "#4f8a46").sphere(0.26, 0.18, 0.95, 0.05, "#5d9b50").sphere(0.24, -0.15, 1.02, -0.05, "#467d3e");
      break;
    case "plantTall":
      p.cyl(0.36, 0.28, 0.6, 0, 0.3, 0, "#f1efe9");
      p.cyl(0.05, 0.06, 1.6, 0, 1.3, 0, "#6b4a2f");
      p.sphere(0.45, 0, 1.9, 0, "#3f7a3a").sphere(0.38, 0.3, 2.2, 0.1, "#4d8c45").sphere(0.36, -0.28, 2.35, -0.08, "#3a6f35").sphere(0.3, 0, 2.55, 0.05, "#55954c");
      break;
    case "sofa":
      sofaParts(p, 2.6, "#5f8f6a", "#4a7354");
      break;
    case "armchair":
      sofaParts(p, 1.25, "#b0683e", "#8d5131");
      break;
    case "beanbag":
      p.sphere(0.6, 0, 0.3, 0, "#d9a83a", { sy: 0.5 }).sphere(0.42, 0, 0.55, -0.25, "#c99a30", { sy: 0.7 });
      break;
    case "coffeeTable":
      p.rbox(1.4, 0.08, 0.8, 0.03, 0, 0.48, 0, "#a0703f");
      for (const [x, z] of [[-0.6, -0.32], [0.6, -0.32], [-0.6, 0.32], [0.6, 0.32]]) p.cyl(0.04, 0.04, 0.44, x!, 0.22, z!, "#6b4a2f");
      p.cyl(0.07, 0.06, 0.12, 0.3, 0.58, 0.1, "#f4f1ea").box(0.36, 0.05, 0.26, -0.3, 0.545, -0.05, "#3f6fa8");
      break;
    case "rug":
      p.box(4.2, 0.02, 3, 0, 0.012, 0, "#b55d4c").box(3.7, 0.022, 2.5, 0, 0.014, 0, "#e6cfa4");
      break;
    case "rugRound":
      p.disc(1.6, 0, 0.012, 0, "#4f7f9a").disc(1.25, 0, 0.016, 0, "#e3d7bf");
      break;
    case "bookshelf":
      p.box(0.08, 2.6, 0.6, -0.96, 1.3, 0, "#7a5434").box(0.08, 2.6, 0.6, 0.96, 1.3, 0, "#7a5434").box(2, 2.6, 0.04, 0, 1.3, -0.28, "#6b4a2f");
      for (let i = 0; i < 5; i++) {
        const y = 0.06 + i * 0.6;
        p.box(1.9, 0.05, 0.56, 0, y, 0, "#8a6240");
        if (i < 4) {
          let x = -0.85;
          let k = i * 3;
          while (x < 0.8) {
            const bw = 0.09 + ((k * 37) % 5) * 0.015;
            const bh = 0.34 + ((k * 13) % 4) * 0.04;
            p.box(bw, bh, 0.4, x + bw / 2, y + 0.025 + bh / 2, 0.02, BOOK_COLORS[k % BOOK_COLORS.length]!);
            x += bw + 0.02;
            k++;
          }
        }
      }
      break;
    case "vending":
      p.rbox(1.3, 2.6, 0.9, 0.06, 0, 1.3, 0, "#2f5fa8");
      p.box(0.8, 1.5, 0.02, -0.15, 1.6, 0.451, "#bfe6ff", { glow: "screen", glowBase: 0.9 });
      for (let r = 0; r < 4; r++) for (let c = 0; c < 4; c++) p.cyl(0.05, 0.05, 0.16, -0.45 + c * 0.2, 1.05 + r * 0.36, 0.42, BOOK_COLORS[(r + c) % 7]!);
      p.box(0.22, 0.5, 0.03, 0.45, 1.7, 0.46, "#20406f").box(0.8, 0.18, 0.04, -0.15, 0.45, 0.45, "#1a1a1a");
      break;
    case "waterCooler":
      p.rbox(0.6, 1.0, 0.6, 0.05, 0, 0.5, 0, "#f3f3f1");
      p.cyl(0.22, 0.22, 0.55, 0, 1.3, 0, "#7fc0ff", { clear: true });
      p.box(0.06, 0.06, 0.08, -0.1, 0.85, 0.32, "#3c7bd1").box(0.06, 0.06, 0.08, 0.1, 0.85, 0.32, "#d14b3c");
      break;
    case "coffeeBar":
      p.rbox(2.2, 0.95, 0.75, 0.04, 0, 0.475, 0, "#e9e3d8").rbox(2.3, 0.08, 0.8, 0.03, 0, 0.99, 0, "#9a6a3c");
      p.rbox(0.45, 0.55, 0.4, 0.05, -0.4, 1.3, -0.05, "#2c2c30").box(0.2, 0.05, 0.2, -0.4, 1.05, 0.1, "#555");
      p.cyl(0.06, 0.05, 0.1, 0.3, 1.08, 0.1, "#f4f1ea").cyl(0.06, 0.05, 0.1, 0.5, 1.08, 0, "#d9644f");
      break;
    case "floorLamp":
      p.cyl(0.25, 0.28, 0.06, 0, 0.03, 0, "#333").cyl(0.025, 0.025, 1.8, 0, 0.95, 0, "#444");
      p.cyl(0.2, 0.32, 0.38, 0, 1.95, 0, "#ffe2a8", { glow: "lamp", glowBase: 1.3 });
      break;
    case "arcade":
      p.rbox(0.9, 1.9, 0.8, 0.05, 0, 0.95, 0, "#5b3a8c");
      p.box(0.66, 0.5, 0.04, 0, 1.35, 0.32, "#7af0ff", { glow: "screen", glowBase: 1, rx: -0.25 });
      p.box(0.8, 0.2, 0.04, 0, 1.78, 0.41, "#ff7ad9", { glow: "screen", glowBase: 1 });
      p.box(0.8, 0.06, 0.3, 0, 1.0, 0.45, "#4a2d72");
      p.sphere(0.04, -0.2, 1.05, 0.5, "#e33").sphere(0.04, 0.05, 1.05, 0.5, "#3e3").sphere(0.04, 0.18, 1.05, 0.5, "#fd3");
      break;
    case "foosball":
      p.rbox(1.5, 0.3, 1.1, 0.04, 0, 0.85, 0, "#6b4a2f").box(1.36, 0.02, 0.96, 0, 1.0, 0, "#3f8f4a");
      for (const [x, z] of [[-0.65, -0.45], [0.65, -0.45], [-0.65, 0.45], [0.65, 0.45]]) p.box(0.1, 0.7, 0.1, x!, 0.35, z!, "#5a3d26");
      [-0.45, -0.15, 0.15, 0.45].forEach((x, i) => {
        p.cyl(0.02, 0.02, 1.5, x, 1.1, 0, "#bbb", { rx: PI / 2 });
        for (const z of [-0.25, 0, 0.25]) p.box(0.06, 0.16, 0.05, x, 1.06, z, i % 2 ? "#d94a3c" : "#3c6fd9");
      });
      break;
    case "pingpong":
      p.box(2.74, 0.05, 1.52, 0, 0.76, 0, "#2f7a4a").box(2.74, 0.052, 0.03, 0, 0.761, 0, "#f5f5f5").box(0.03, 0.15, 1.6, 0, 0.86, 0, "#eee");
      for (const [x, z] of [[-1.2, -0.6], [1.2, -0.6], [-1.2, 0.6], [1.2, 0.6]]) p.box(0.06, 0.74, 0.06, x!, 0.37, z!, "#333");
      break;
    case "meetingTable":
      p.cyl(1, 1, 0.07, 0, 0.76, 0, "#b07e4f", undefined, 28).cyl(0.1, 0.3, 0.72, 0, 0.36, 0, "#6b4a2f");
      for (let k = 0; k < 4; k++) {
        const a = PI / 4 + (k * PI) / 2;
        const x = 1.3 * Math.sin(a);
        const z = 1.3 * Math.cos(a);
        p.rbox(0.5, 0.08, 0.5, 0.03, x, 0.48, z, "#e0803a", { ry: a });
        p.rbox(0.5, 0.5, 0.08, 0.03, x + 0.24 * Math.sin(a), 0.75, z + 0.24 * Math.cos(a), "#e0803a", { ry: a });
        p.cyl(0.03, 0.03, 0.46, x, 0.23, z, "#444");
      }
      break;
    case "whiteboard":
      p.box(3.1, 1.9, 0.06, 0, 2.6, -0.17, "#b9bcc2").box(3, 1.8, 0.04, 0, 2.6, -0.13, "#fbfbfb");
      p.box(1.2, 0.04, 0.01, -0.6, 3.0, -0.105, "#3c6fd9").box(0.9, 0.04, 0.01, -0.7, 2.75, -0.105, "#d94a3c").box(1.4, 0.04, 0.01, 0.3, 2.4, -0.105, "#333");
      p.box(2.4, 0.05, 0.14, 0, 1.68, -0.08, "#9a9ea6");
      break;
    case "tv":
      p.rbox(2.4, 1.4, 0.08, 0.03, 0, 2.5, -0.15, "#1a1a1d");
      p.box(2.26, 1.26, 0.02, 0, 2.5, -0.1, "#6fb8ff", { glow: "screen", glowBase: 1 });
      break;
    case "painting":
      p.box(1.4, 1.0, 0.06, 0, 2.8, -0.12, "#6b4a2f").box(1.24, 0.84, 0.02, 0, 2.8, -0.08, "#f3ead8");
      p.sphere(0.18, -0.25, 2.9, -0.07, "#e07b39", { sz: 0.1 }).box(0.5, 0.3, 0.02, 0.25, 2.7, -0.065, "#4f81bd").box(0.9, 0.06, 0.02, 0, 2.5, -0.06, "#9bbb59");
      break;
  }
  return p;
}

const MUGS = ["#d94a3c", "#3fa8a0", "#f2c14e", "#8064a2"];

// Every desk of the office in one model.
export function desksParts(seats: readonly { x: number; z: number; deskZ: number }[]): Parts {
  const p = new Parts();
  seats.forEach((s, i) => {
    const z = s.deskZ;
    p.rbox(1.8, 0.07, 0.95, 0.02, s.x, 1.05, z, "#d8b98e");
    for (const [dx, dz] of [[-0.82, -0.4], [0.82, -0.4], [-0.82, 0.4], [0.82, 0.4]]) p.box(0.06, 1.02, 0.06, s.x + dx!, 0.51, z + dz!, "#6b6f78");
    p.box(0.6, 0.03, 0.2, s.x, 1.1, z - 0.2, "#2c2c30");
    p.box(0.8, 0.5, 0.05, s.x, 1.5, z + 0.22, "#26262a", { rx: -0.28 });
    p.box(0.72, 0.42, 0.01, s.x, 1.5, z + 0.19, "#8fd0ff", { rx: -0.28, glow: "screen", glowBase: 0.8 });
    p.box(0.1, 0.26, 0.06, s.x, 1.22, z + 0.3, "#26262a");
    p.cyl(0.06, 0.05, 0.12, s.x + 0.65, 1.14, z - 0.1, MUGS[i % 4]!);
    // chair
    p.rbox(0.62, 0.1, 0.58, 0.04, s.x, 0.5, s.z, "#3a3d46");
    p.rbox(0.6, 0.6, 0.08, 0.04, s.x, 0.9, s.z - 0.3, "#3a3d46");
    p.cyl(0.04, 0.04, 0.42, s.x, 0.24, s.z, "#777").cyl(0.3, 0.3, 0.04, s.x, 0.03, s.z, "#555");
  });
  return p;
}

// Joint order of a character; each part is baked in its joint's own space.
export const JOINTS = ["root", "hips", "torso", "head", "armL", "foreL", "armR", "foreR", "thighL", "shinL", "thighR", "shinR"] as const;
export type JointName = (typeof JOINTS)[number];

export function characterParts(look: CharacterLook): Record<JointName, Parts> {
  const [dark, mid, light] = agentColor(look.color).palette;
  const skin = SKIN_TONES[look.skin]!;
  const trousers = TROUSERS[look.trousers]!;
  const j = Object.fromEntries(JOINTS.map((n) => [n, new Parts(1)])) as Record<JointName, Parts>;
  j.hips.rbox(0.5, 0.24, 0.3, 0.08, 0, 0, 0, trousers);
  j.torso.rbox(0.58, 0.62, 0.34, 0.12, 0, 0.42, 0, mid).rbox(0.58, 0.08, 0.35, 0.03, 0, 0.14, 0, trousers);
  const h = j.head;
  h.cyl(0.09, 0.1, 0.14, 0, 0.07, 0, skin);
  h.sphere(0.42, 0, 0.54, 0, skin, undefined, 16);
  h.sphere(0.05, -0.15, 0.58, 0.38, "#151515", undefined, 6).sphere(0.05, 0.15, 0.58, 0.38, "#151515", undefined, 6);
  h.rbox(0.12, 0.03, 0.03, 0.01, 0, 0.4, 0.4, "#8a3b3b");
  h.sphere(0.08, -0.42, 0.54, 0, skin, undefined, 6).sphere(0.08, 0.42, 0.54, 0, skin, undefined, 6);
  const cap = (sy = 1, c = dark) => h.sphere(0.44, 0, 0.6, -0.03, c, { sy, sz: 1 }, 14);
  switch (look.hair) {
    case "short":
      cap(0.85).rbox(0.5, 0.1, 0.12, 0.04, 0, 0.88, 0.3, dark);
      break;
    case "bun":
      cap(0.85).sphere(0.17, 0, 0.95, -0.3, dark, undefined, 8);
      break;
    case "curly":
      for (let i = 0; i < 34; i++) {
        const y = 1 - (i / 33) * 1.3;
        const r = Math.sqrt(Math.max(0, 1 - y * y));
        const a = i * 2.39996;
        const x = Math.cos(a) * r;
        const z = Math.sin(a) * r;
        if (z > 0.35 && y < 0.55) continue; // keep the face clear
        h.sphere(0.11, x * 0.43, 0.54 + y * 0.43, z * 0.43, dark, undefined, 5);
      }
      break;
    case "long":
      cap(0.9).rbox(0.74, 0.7, 0.14, 0.06, 0, 0.35, -0.32, dark).rbox(0.12, 0.5, 0.2, 0.05, -0.38, 0.4, 0.1, dark).rbox(0.12, 0.5, 0.2, 0.05, 0.38, 0.4, 0.1, dark);
      break;
    case "beanie":
      cap(0.8, light).cyl(0.45, 0.45, 0.14, 0, 0.72, -0.02, dark).sphere(0.1, 0, 1.05, -0.04, light, undefined, 8);
      break;
    case "bob":
      h.sphere(0.47, 0, 0.56, -0.05, dark, { sy: 0.95 }, 14);
      h.rbox(0.62, 0.14, 0.14, 0.05, 0, 0.85, 0.3, dark);
      break;
    case "cap":
      cap(0.7).sphere(0.44, 0, 0.68, 0, light, { sy: 0.6 }, 14).rbox(0.5, 0.04, 0.36, 0.02, 0, 0.82, 0.42, light);
      break;
    case "spiky":
      cap(0.8);
      for (let i = 0; i < 7; i++) {
        const a = (i / 7) * PI * 2;
        h.cone(0.09, 0.28, Math.sin(a) * 0.3, 0.88, Math.cos(a) * 0.3 - 0.05, dark, { rx: Math.cos(a) * 0.6, rz: -Math.sin(a) * 0.6 });
      }
      h.cone(0.1, 0.3, 0, 1.02, -0.03, dark);
      break;
    case "ponytail":
      cap(0.85).rbox(0.16, 0.5, 0.16, 0.07, 0, 0.55, -0.55, dark, { rx: 0.5 }).torus(0.08, 0.03, 0, 0.78, -0.45, light, { rx: PI / 2 });
      break;
    case "mohawk":
      h.rbox(0.12, 0.24, 0.8, 0.05, 0, 0.98, -0.04, dark);
      break;
  }
  switch (look.accessory) {
    case "glasses":
      h.torus(0.1, 0.018, -0.15, 0.58, 0.41, "#222").torus(0.1, 0.018, 0.15, 0.58, 0.41, "#222").box(0.1, 0.02, 0.02, 0, 0.6, 0.42, "#222");
      break;
    case "headphones":
      h.torus(0.45, 0.03, 0, 0.58, 0, "#2a2a2e", { ry: PI / 2 }, PI).cyl(0.13, 0.13, 0.1, -0.45, 0.52, 0, light, { rz: PI / 2 }).cyl(0.13, 0.13, 0.1, 0.45, 0.52, 0, light, { rz: PI / 2 });
      break;
    case "beard":
      h.sphere(0.34, 0, 0.36, 0.12, dark, { sy: 0.7, sz: 0.8 }, 12).rbox(0.26, 0.06, 0.06, 0.02, 0, 0.46, 0.4, dark);
      break;
  }
  for (const [arm, fore] of [["armL", "foreL"], ["armR", "foreR"]] as const) {
    j[arm].rbox(0.16, 0.44, 0.16, 0.06, 0, -0.2, 0, mid);
    j[fore].rbox(0.13, 0.36, 0.13, 0.05, 0, -0.18, 0, skin).sphere(0.09, 0, -0.4, 0, skin, undefined, 8);
  }
  for (const [thigh, shin] of [["thighL", "shinL"], ["thighR", "shinR"]] as const) {
    j[thigh].rbox(0.2, 0.48, 0.21, 0.07, 0, -0.22, 0, trousers);
    j[shin].rbox(0.18, 0.42, 0.19, 0.06, 0, -0.2, 0, trousers).rbox(0.2, 0.1, 0.34, 0.04, 0, -0.43, 0.06, "#1c1c1f");
  }
  return j;
}
