// The office's drawn textures: floors, textured walls and the window pictures, each on a
// canvas with a fixed-seed generator so it looks the same on every run. The editor's
// swatches come from the same drawers.

export function lcg(seed: number): () => number {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
}

export const FLOOR_TEXTURE: Record<string, { size: number; repeat: [number, number] }> = {
  oak: { size: 512, repeat: [3, 2.4] },
  walnut: { size: 512, repeat: [3, 2.4] },
  birch: { size: 512, repeat: [3, 2.4] },
  herringbone: { size: 512, repeat: [4, 3.2] },
  concrete: { size: 512, repeat: [2, 1.6] },
  terrazzo: { size: 512, repeat: [2.4, 1.9] },
  checker: { size: 256, repeat: [4.5, 3.5] },
  carpet: { size: 256, repeat: [3, 2.4] },
  tile: { size: 256, repeat: [4.5, 3.5] },
};

export const WALL_TEXTURE: Record<string, { size: number; repeat: [number, number] }> = {
  brick: { size: 512, repeat: [3, 1.2] },
  panel: { size: 256, repeat: [4, 1] },
  stripe: { size: 128, repeat: [16, 1] },
};

const PLANK_TONES: Record<string, string[]> = {
  oak: ["#c8924f", "#b98244", "#d29d5c", "#bf8a4b"],
  walnut: ["#5e3b24", "#6b452b", "#52331f", "#73492d"],
  birch: ["#e8d2a8", "#f0dcb4", "#dfc79c", "#ecd6ae"],
};

type Ctx = CanvasRenderingContext2D;

function planks(g: Ctx, s: number, tones: string[], seed: number) {
  const r = lcg(seed);
  const rows = 8;
  const h = s / rows;
  for (let row = 0; row < rows; row++) {
    let x = -r() * s * 0.5;
    while (x < s) {
      const len = s * (0.35 + 0.4 * r());
      g.fillStyle = tones[Math.floor(r() * tones.length)]!;
      g.fillRect(x, row * h, len, h);
      // faint grain
      g.strokeStyle = "rgba(60,30,10,0.08)";
      g.lineWidth = 1;
      for (let k = 0; k < 4; k++) {
        const y = row * h + h * (0.15 + 0.7 * r());
        g.beginPath();
        g.moveTo(x, y);
        g.bezierCurveTo(x + len * 0.3, y + 2, x + len * 0.6, y - 2, x + len, y);
        g.stroke();
      }
      g.fillStyle = "rgba(30,15,5,0.45)";
      g.fillRect(x + len - 1.5, row * h, 1.5, h);
      x += len;
    }
    g.fillStyle = "rgba(30,15,5,0.5)";
    g.fillRect(0, row * h, s, 1.5);
  }
}

function herringbone(g: Ctx, s: number) {
  const r = lcg(77);
  const tones = ["#a8743f", "#9a6936", "#b5804a", "#8f6232"];
  g.fillStyle = "#6e4a26";
  g.fillRect(0, 0, s, s);
  const w = s / 16;
  const l = w * 4;
  g.save();
  for (let row = -4; row < 20; row++) {
    for (let col = -4; col < 20; col++) {
      const x = col * l * 0.707 * 2;
      const y = row * w * 1.414 * 2 + col * 0;
      for (const dir of [1, -1]) {
        g.save();
        g.translate(x + (dir === 1 ? 0 : l * 0.707), y + (row % 2) * 0);
        g.rotate((dir * Math.PI) / 4);
        g.fillStyle = tones[Math.floor(r() * tones.length)]!;
        g.fillRect(0, 0, l - 2, w - 2);
        g.restore();
      }
    }
  }
  g.restore();
}

function speckles(g: Ctx, s: number, base: string, n: number, colors: string[], seed: number, size: [number, number]) {
  const r = lcg(seed);
  g.fillStyle = base;
  g.fillRect(0, 0, s, s);
  for (let i = 0; i < n; i++) {
    g.fillStyle = colors[Math.floor(r() * colors.length)]!;
    const d = size[0] + r() * (size[1] - size[0]);
    g.beginPath();
    g.ellipse(r() * s, r() * s, d, d * (0.5 + r() * 0.5), r() * Math.PI, 0, Math.PI * 2);
    g.fill();
  }
}

function grid(g: Ctx, s: number, n: number, a: string, b: string, grout: string | null) {
  const c = s / n;
  for (let i = 0; i < n; i++)
    for (let j = 0; j < n; j++) {
      g.fillStyle = grout ? a : (i + j) % 2 ? a : b;
      g.fillRect(i * c, j * c, c, c);
    }
  if (grout) {
    g.fillStyle = grout;
    for (let i = 0; i <= n; i++) {
      g.fillRect(i * c - 2, 0, 4, s);
      g.fillRect(0, i * c - 2, s, 4);
    }
  }
}

export function drawFloor(g: Ctx, id: string, s: number) {
  switch (id) {
    case "walnut":
    case "birch":
    case "oak":
      planks(g, s, PLANK_TONES[id]!, id === "oak" ? 11 : id === "walnut" ? 12 : 13);
      break;
    case "herringbone":
      herringbone(g, s);
      break;
    case "concrete":
      speckles(g, s, "#9a9a98", 900, ["#8a8a88", "#acacaa", "#7e7e7c"], 21, [0.6, 1.8].map((v) => (v * s) / 512) as [number, number]);
      break;
    case "terrazzo":
      speckles(g, s, "#efe6d6", 420, ["#d9644f", "#4f8f83", "#e0b24a", "#8c8c8c", "#3f5f8f"], 22, [2, 6].map((v) => (v * s) / 512) as [number, number]);
      break;
    case "checker":
      grid(g, s, 4, "#1f1f22", "#efe6d2", null);
      break;
    case "carpet":
      speckles(g, s, "#5d7472", 1400, ["#526866", "#6a817f", "#4a5e5c"], 23, [0.4, 1.1].map((v) => (v * s) / 256) as [number, number]);
      break;
    case "tile":
      grid(g, s, 4, "#c9d3da", "#c9d3da", "#f7f9fa");
      break;
  }
}

export function drawWall(g: Ctx, id: string, s: number) {
  if (id === "brick") {
    const r = lcg(31);
    g.fillStyle = "#d9cfc2";
    g.fillRect(0, 0, s, s);
    const rows = 12;
    const h = s / rows;
    const w = s / 4;
    for (let row = 0; row < rows; row++) {
      const off = row % 2 ? w / 2 : 0;
      for (let x = -w; x < s + w; x += w) {
        const t = 0.85 + r() * 0.3;
        g.fillStyle = `rgb(${Math.round(158 * t)},${Math.round(78 * t)},${Math.round(58 * t)})`;
        g.fillRect(x + off + 2, row * h + 2, w - 4, h - 4);
      }
    }
  } else if (id === "panel") {
    const w = s / 6;
    const tones = ["#7a5638", "#835d3d", "#71502f", "#7e5a3a", "#765335", "#86603f"];
    for (let i = 0; i < 6; i++) {
      g.fillStyle = tones[i]!;
      g.fillRect(i * w, 0, w, s);
      g.fillStyle = "rgba(30,15,5,0.55)";
      g.fillRect(i * w, 0, 2, s);
    }
  } else if (id === "stripe") {
    g.fillStyle = "#efe4d3";
    g.fillRect(0, 0, s, s);
    g.fillStyle = "#cfdcc6";
    g.fillRect(s / 2, 0, s / 2, s);
  }
}

const SKY: Record<string, [string, string]> = {
  day: ["#6fb4ef", "#cfe8fb"],
  sunset: ["#5b3a7e", "#ff9a52"],
  night: ["#070b24", "#1a2550"],
  cozy: ["#2b2456", "#5a4a8a"],
  neon: ["#2b0b52", "#7a2bb0"],
};

// The outdoor picture behind the windows for a lighting (256 x 192).
export function drawWindow(g: Ctx, light: string, w = 256, h = 192) {
  const r = lcg(41);
  const [top, bottom] = SKY[light] ?? SKY.day!;
  const grad = g.createLinearGradient(0, 0, 0, h);
  grad.addColorStop(0, top);
  grad.addColorStop(1, bottom);
  g.fillStyle = grad;
  g.fillRect(0, 0, w, h);
  const dark = light !== "day" && light !== "sunset";
  if (dark) {
    g.fillStyle = "#ffffff";
    for (let i = 0; i < 40; i++) g.fillRect(r() * w, r() * h * 0.6, 1.5, 1.5);
  }
  if (light === "day" || light === "sunset") {
    g.fillStyle = light === "day" ? "#fff6c8" : "#ffcf6a";
    g.beginPath();
    g.arc(w * 0.7, light === "day" ? h * 0.2 : h * 0.62, light === "day" ? 16 : 22, 0, Math.PI * 2);
    g.fill();
  }
  const tone = light === "day" ? "#5f7f62" : light === "sunset" ? "#3d2740" : "#141428";
  g.fillStyle = tone;
  g.beginPath();
  g.moveTo(0, h);
  for (let x = 0; x <= w; x += 8) g.lineTo(x, h * 0.74 + Math.sin(x / 30) * 8 + Math.sin(x / 11) * 3);
  g.lineTo(w, h);
  g.fill();
  const bTone = light === "day" ? "#7d8a99" : light === "sunset" ? "#2b1d33" : "#0d0d1c";
  for (let i = 0; i < 9; i++) {
    const bw = 16 + r() * 14;
    const bh = 30 + r() * 70;
    const bx = (i / 9) * w + r() * 8;
    g.fillStyle = bTone;
    g.fillRect(bx, h - bh, bw, bh);
    if (light !== "day") {
      g.fillStyle = light === "neon" ? "#ff7ad9" : "#ffd27a";
      for (let y = h - bh + 5; y < h - 6; y += 9)
        for (let x = bx + 3; x < bx + bw - 4; x += 6) if (r() > 0.45) g.fillRect(x, y, 3, 4);
    }
  }
}

// A swatch picture as a data URL; null where a canvas cannot be made.
export function swatchUrl(draw: (g: Ctx, s: number) => void, s = 96): string | null {
  try {
    const c = document.createElement("canvas");
    c.width = c.height = s;
    const g = c.getContext("2d");
    if (!g) return null;
    draw(g, s);
    return c.toDataURL("image/png");
  } catch {
    return null;
  }
}
