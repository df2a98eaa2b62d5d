// The sixteen empty-state scenes, drawn as SVG on a 480 x 400 canvas. Each scene is a
// function of the palette and the animation phase t in [0, 1); frame 0 is the still.

export const PALETTES = {
  light: {
    ink: "#2b2a28", line: "#cfc9c0", paper: "#ffffff", soft: "#ebe7e0", glow: "#f3f0eb",
    a: "#8fbf9f", b: "#e9bb6d", c: "#9fb0ec", d: "#e8a197", shade: "#00000012",
  },
  dark: {
    ink: "#eceae6", line: "#55524e", paper: "#2c2b29", soft: "#3a3835", glow: "#242321",
    a: "#7fb592", b: "#d9aa5c", c: "#8d9ee0", d: "#d98d83", shade: "#00000040",
  },
};

const TAU = Math.PI * 2;
const wave = (t, k = 1) => Math.sin(t * TAU * k);
const r = (n) => Math.round(n * 10) / 10;

const base = (p) => `
  <circle cx="240" cy="196" r="150" fill="${p.glow}"/>
  <ellipse cx="240" cy="336" rx="150" ry="14" fill="${p.shade}"/>`;

const card = (p, x, y, w, h, rx = 14, fill = p.paper) =>
  `<rect x="${r(x)}" y="${r(y)}" width="${w}" height="${h}" rx="${rx}" fill="${fill}" stroke="${p.line}" stroke-width="3"/>`;

const bar = (x, y, w, color, h = 10) =>
  `<rect x="${r(x)}" y="${r(y)}" width="${r(Math.max(0, w))}" height="${h}" rx="${h / 2}" fill="${color}"/>`;

export const SCENES = {
  projects: (p, t) => {
    const lift = 8 * wave(t);
    return base(p) +
      card(p, 100, 110, 88, 200) + card(p, 196, 110, 88, 200) + card(p, 292, 110, 88, 200) +
      bar(112, 126, 40, p.line) + bar(208, 126, 52, p.line) + bar(304, 126, 36, p.line) +
      card(p, 110, 150, 68, 46, 10, p.soft) + card(p, 110, 206, 68, 46, 10, p.soft) +
      card(p, 206, 150 - lift, 68, 46, 10, p.c) + card(p, 302, 150, 68, 46, 10, p.a) +
      card(p, 302, 206, 68, 46, 10, p.soft);
  },
  notifications: (p, t) => {
    const a = r(12 * wave(t));
    const s = r(1 + 0.15 * Math.max(0, wave(t, 2)));
    return base(p) + card(p, 120, 232, 240, 70, 16) + bar(140, 256, 120, p.line) + bar(140, 276, 80, p.soft) +
      `<g transform="rotate(${a} 240 92)">
        <path d="M240 92c-38 0-58 30-58 64v36l-16 22h148l-16-22v-36c0-34-20-64-58-64z" fill="${p.b}" stroke="${p.ink}" stroke-width="4" stroke-linejoin="round"/>
        <circle cx="240" cy="224" r="13" fill="${p.ink}"/>
      </g>
      <circle cx="${292}" cy="${108}" r="${r(14 * s)}" fill="${p.d}" stroke="${p.paper}" stroke-width="4"/>`;
  },
  payments: (p, t) => {
    const y = r(70 + 26 * Math.abs(wave(t / 2 + 0.25)));
    return base(p) +
      `<g transform="rotate(-6 240 220)">${card(p, 120, 160, 240, 150, 18, p.c)}
        <rect x="120" y="190" width="240" height="26" fill="${p.ink}" opacity="0.75"/>
        ${bar(142, 250, 90, p.paper, 12)}${bar(142, 274, 56, p.paper, 10)}
        <rect x="296" y="246" width="40" height="30" rx="6" fill="${p.b}"/></g>
      <circle cx="330" cy="${y}" r="30" fill="${p.b}" stroke="${p.ink}" stroke-width="4"/>
      <path d="M330 ${r(y - 14)}v28M322 ${r(y - 6)}h14" stroke="${p.ink}" stroke-width="4" stroke-linecap="round"/>`;
  },
  inbox: (p, t) => {
    const y = r(60 + 90 * ((t * 1.25) % 1));
    const o = r(Math.min(1, (1 - ((t * 1.25) % 1)) * 3));
    return base(p) +
      `<g opacity="${o}">${card(p, 196, y, 88, 60, 8, p.paper)}
        <path d="M198 ${r(y + 4)}l42 30 42-30" fill="none" stroke="${p.ink}" stroke-width="3"/></g>
      <path d="M110 220l34-70h192l34 70v80a12 12 0 0 1-12 12H122a12 12 0 0 1-12-12z" fill="${p.paper}" stroke="${p.line}" stroke-width="3"/>
      <path d="M110 220h80l14 28h72l14-28h80v80a12 12 0 0 1-12 12H122a12 12 0 0 1-12-12z" fill="${p.a}" stroke="${p.ink}" stroke-width="3" stroke-linejoin="round"/>`;
  },
  search: (p, t) => {
    const x = r(210 + 40 * wave(t)), y = r(190 + 16 * wave(t, 2));
    return base(p) + card(p, 130, 90, 190, 230, 16) +
      bar(154, 120, 120, p.line) + bar(154, 146, 140, p.soft) + bar(154, 172, 100, p.soft) +
      bar(154, 198, 130, p.soft) + bar(154, 224, 80, p.soft) + bar(154, 250, 118, p.soft) +
      `<circle cx="${x}" cy="${y}" r="46" fill="${p.glow}" fill-opacity="0.55" stroke="${p.ink}" stroke-width="9"/>
       <path d="M${r(x + 33)} ${r(y + 33)}l46 46" stroke="${p.ink}" stroke-width="16" stroke-linecap="round"/>
       <path d="M${r(x + 33)} ${r(y + 33)}l46 46" stroke="${p.b}" stroke-width="7" stroke-linecap="round"/>`;
  },
  files: (p, t) => {
    const up = r(26 + 22 * (0.5 + 0.5 * wave(t)));
    return base(p) +
      `<path d="M120 132a12 12 0 0 1 12-12h64l20 22h132a12 12 0 0 1 12 12v146a12 12 0 0 1-12 12H132a12 12 0 0 1-12-12z" fill="${p.b}" stroke="${p.ink}" stroke-width="3"/>` +
      card(p, 156, 150 - up, 160, 130, 10) + bar(176, 170 - up, 90, p.line) + bar(176, 192 - up, 118, p.soft) +
      `<path d="M120 176h240v124a12 12 0 0 1-12 12H132a12 12 0 0 1-12-12z" fill="${p.b}" stroke="${p.ink}" stroke-width="3"/>
       <path d="M120 176h240" stroke="${p.paper}" stroke-opacity="0.5" stroke-width="4"/>`;
  },
  calendar: (p, t) => {
    const k = Math.floor(t * 4) % 4;
    const cells = [];
    for (let row = 0; row < 3; row++)
      for (let col = 0; col < 5; col++) {
        const hot = row === 1 && col === k + 1;
        cells.push(`<rect x="${146 + col * 40}" y="${172 + row * 38}" width="30" height="28" rx="6" fill="${hot ? p.d : p.soft}"/>`);
      }
    return base(p) + card(p, 124, 100, 232, 226, 18) +
      `<path d="M124 118a18 18 0 0 1 18-18h196a18 18 0 0 1 18 18v38H124z" fill="${p.a}" stroke="${p.line}" stroke-width="3"/>
       <rect x="170" y="84" width="10" height="34" rx="5" fill="${p.ink}"/><rect x="300" y="84" width="10" height="34" rx="5" fill="${p.ink}"/>` +
      cells.join("");
  },
  analytics: (p, t) => {
    const hs = [0.45, 0.7, 0.55, 0.9].map((h, i) => 150 * h * (0.75 + 0.25 * (0.5 + 0.5 * wave(t + i * 0.22))));
    return base(p) + card(p, 110, 96, 260, 226, 18) +
      hs.map((h, i) => `<rect x="${146 + i * 52}" y="${r(298 - h)}" width="34" height="${r(h)}" rx="7" fill="${[p.c, p.a, p.b, p.d][i]}"/>`).join("") +
      `<path d="M134 298h212" stroke="${p.line}" stroke-width="3"/>`;
  },
  document: (p, t) => {
    const typed = (t * 5) % 5;
    const lens = [150, 130, 160, 110, 90];
    return base(p) + card(p, 146, 80, 188, 244, 14) +
      `<path d="M300 80h34v34" fill="${p.soft}"/>` + bar(170, 108, 70, p.ink, 14) +
      lens.map((l, i) => bar(170, 146 + i * 30, i < Math.floor(typed) ? l : i === Math.floor(typed) ? l * (typed % 1) : 0, i === 2 ? p.c : p.line)).join("") +
      `<rect x="${r(170 + (Math.floor(typed) < 5 ? lens[Math.floor(typed)] * (typed % 1) : 0) + 4)}" y="${142 + Math.floor(typed) * 30}" width="4" height="18" fill="${p.ink}" opacity="${t % 0.2 < 0.1 ? 1 : 0.2}"/>`;
  },
  media: (p, t) => {
    const s = r(1 + 0.08 * wave(t));
    return base(p) + card(p, 104, 100, 272, 210, 18) +
      `<circle cx="168" cy="158" r="22" fill="${p.b}"/>
       <path d="M118 290l70-86 52 58 38-40 84 68z" fill="${p.a}" stroke="${p.ink}" stroke-width="3" stroke-linejoin="round"/>
       <g transform="translate(300 168) scale(${s})"><circle r="34" fill="${p.paper}" stroke="${p.ink}" stroke-width="4"/>
       <path d="M-10 -16l26 16-26 16z" fill="${p.d}"/></g>`;
  },
  people: (p, t) => {
    const head = (x, y, c, ph) => {
      const dy = r(6 * wave(t + ph));
      return `<g transform="translate(0 ${dy})"><path d="M${x - 48} 300c0-48 22-74 48-74s48 26 48 74z" fill="${c}" stroke="${p.ink}" stroke-width="3"/>
        <circle cx="${x}" cy="${y}" r="30" fill="${p.paper}" stroke="${p.ink}" stroke-width="3"/>
        <circle cx="${x - 10}" cy="${y - 2}" r="3.5" fill="${p.ink}"/><circle cx="${x + 10}" cy="${y - 2}" r="3.5" fill="${p.ink}"/>
        <path d="M${x - 9} ${y + 11}q9 7 18 0" fill="none" stroke="${p.ink}" stroke-width="3" stroke-linecap="round"/></g>`;
    };
    return base(p) + head(160, 190, p.c, 0.0) + head(320, 190, p.b, 0.5) + head(240, 170, p.a, 0.25);
  },
  tasks: (p, t) => {
    const done = Math.floor(t * 4);
    const rows = [0, 1, 2].map((i) => {
      const y = 132 + i * 58, on = i < done;
      return `<rect x="152" y="${y}" width="32" height="32" rx="8" fill="${on ? p.a : p.paper}" stroke="${p.ink}" stroke-width="3"/>` +
        (on ? `<path d="M160 ${y + 17}l7 7 12-14" fill="none" stroke="${p.ink}" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>` : "") +
        bar(200, y + 11, [120, 96, 136][i], on ? p.line : p.soft);
    });
    return base(p) + card(p, 126, 96, 228, 224, 18) + rows.join("");
  },
  favorites: (p, t) => {
    const s = r(1 + 0.1 * Math.max(0, wave(t, 2)));
    return base(p) +
      `<g transform="translate(240 206) scale(${s})">
        <path d="M0 78C-70 30-96 0-96-34a48 48 0 0 1 96-14 48 48 0 0 1 96 14C96 0 70 30 0 78z" fill="${p.d}" stroke="${p.ink}" stroke-width="4" stroke-linejoin="round"/>
        <path d="M-60-40a26 26 0 0 1 24-20" fill="none" stroke="${p.paper}" stroke-width="8" stroke-linecap="round" opacity="0.7"/></g>
      <path d="M120 110l6 14 14 6-14 6-6 14-6-14-14-6 14-6z" fill="${p.b}" opacity="${r(0.5 + 0.5 * wave(t))}"/>
      <path d="M360 120l5 11 11 5-11 5-5 11-5-11-11-5 11-5z" fill="${p.c}" opacity="${r(0.5 - 0.5 * wave(t))}"/>`;
  },
  deploy: (p, t) => {
    const y = r(-8 * wave(t));
    const f = r(1 + 0.3 * Math.abs(wave(t, 3)));
    return base(p) +
      `<g transform="translate(0 ${y})">
        <path d="M240 300c-10 20-10 ${r(30 * f)} 0 ${r(46 * f)}c10-16 10-${r(26 * f)} 0-${r(46 * f)}z" fill="${p.b}"/>
        <path d="M200 250l-26 34h40zM280 250l26 34h-40z" fill="${p.d}" stroke="${p.ink}" stroke-width="3" stroke-linejoin="round"/>
        <path d="M240 84c40 30 50 90 34 210h-68c-16-120-6-180 34-210z" fill="${p.paper}" stroke="${p.ink}" stroke-width="4" stroke-linejoin="round"/>
        <circle cx="240" cy="170" r="18" fill="${p.c}" stroke="${p.ink}" stroke-width="4"/></g>
      <circle cx="150" cy="${r(130 + 120 * ((t + 0.3) % 1))}" r="4" fill="${p.line}"/>
      <circle cx="330" cy="${r(110 + 120 * ((t + 0.7) % 1))}" r="5" fill="${p.line}"/>`;
  },
  trash: (p, t) => {
    const a = r(-28 * Math.max(0, wave(t)));
    return base(p) +
      `<path d="M168 150h144l-12 160a12 12 0 0 1-12 11h-96a12 12 0 0 1-12-11z" fill="${p.soft}" stroke="${p.ink}" stroke-width="4" stroke-linejoin="round"/>
       <path d="M210 180v110M240 180v110M270 180v110" stroke="${p.line}" stroke-width="6" stroke-linecap="round"/>
       <g transform="rotate(${a} 156 140)"><rect x="152" y="124" width="176" height="20" rx="8" fill="${p.d}" stroke="${p.ink}" stroke-width="4"/>
       <rect x="218" y="106" width="44" height="20" rx="6" fill="none" stroke="${p.ink}" stroke-width="4"/></g>`;
  },
  links: (p, t) => {
    const d = r(10 * wave(t));
    const link = (x, y, rot, c) => `<rect x="${r(x - 60)}" y="${y - 26}" width="120" height="52" rx="26" transform="rotate(${rot} ${r(x)} ${y})" fill="none" stroke="${c}" stroke-width="16"/>`;
    return base(p) + link(190 - d, 200, -30, p.c) + link(290 + d, 200, -30, p.a) +
      `<circle cx="240" cy="200" r="${r(6 + Math.abs(d) / 2)}" fill="${p.b}"/>`;
  },
};

export function sceneSvg(name, version, t) {
  const p = PALETTES[version];
  return `<svg xmlns="http://www.w3.org/2000/svg" width="480" height="400" viewBox="0 0 480 400" style="display:block">${SCENES[name](p, t)}</svg>`;
}
