// Line glyphs of the furniture kinds for the editor's add buttons (24-unit grid).
import type { JSX } from "preact";

const G: Record<string, JSX.Element> = {
  plant: <path d="M12 20v-8M12 12c0-4 3-6 7-6 0 4-3 6-7 6zM12 14c0-3-2-5-6-5 0 3 2 5 6 5zM8 20h8" />,
  plantTall: <path d="M12 3l-5 7h3l-4 5h4l-3 4h10l-3-4h4l-4-5h3zM12 19v2" />,
  sofa: <path d="M5 11V8a2 2 0 0 1 2-2h10a2 2 0 0 1 2 2v3M3 12a2 2 0 0 1 4 0v2h10v-2a2 2 0 0 1 4 0v5H3zM5 17v2M19 17v2" />,
  armchair: <path d="M7 11V7a2 2 0 0 1 2-2h6a2 2 0 0 1 2 2v4M5 12a2 2 0 0 1 2 2v1h10v-1a2 2 0 0 1 4 0v4H3v-4a2 2 0 0 1 2-2zM6 18v2M18 18v2" />,
  beanbag: <path d="M6 18c-2-1-2.5-4-1-7 2-4 5-6 7.5-6S18 8 19 12c1 3 0 5-1.5 6-3 1.5-8.5 1.5-11.5 0z" />,
  coffeeTable: <path d="M3 10h18v3H3zM6 13v5M18 13v5" />,
  rug: <path d="M5 5h14v14H5zM8 8h8v8H8z" />,
  rugRound: <path d="M12 4a8 8 0 1 0 0 16 8 8 0 0 0 0-16zM12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8z" />,
  bookshelf: <path d="M4 4h16v16H4zM4 12h16M7 5v6M9.5 5v6M13 5v6M7 13v6M11 13v6M14 13l2 6" />,
  vending: <path d="M7 8h10l-1.2 12H8.2zM9 8l1-4h4M6.5 8h11" />,
  waterCooler: <path d="M6 4h12l-1.5 16h-9zM7 9h10" />,
  coffeeBar: <path d="M5 9h11v6a4 4 0 0 1-4 4H9a4 4 0 0 1-4-4zM16 11h1.5a2 2 0 0 1 0 4H16M8 3v3M11 3v3M14 3v3" />,
  floorLamp: <path d="M8 3h8l2 6H6zM12 9v11M8 20h8" />,
  arcade: <path d="M6 9h12a3 3 0 0 1 3 3v2a3 3 0 0 1-3 3H6a3 3 0 0 1-3-3v-2a3 3 0 0 1 3-3zM7 11v4M5 13h4M15 12h.01M17 14h.01" />,
  foosball: <path d="M12 4a2 2 0 1 0 0 4 2 2 0 0 0 0-4zM12 8v7M7 15h10v4H7z" />,
  pingpong: <path d="M12 4a8 8 0 1 0 0 16 8 8 0 0 0 0-16z" stroke-dasharray="2 2.4" />,
  meetingTable: <path d="M9 8a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5zM4 17c.5-3 2.5-5 5-5s4.5 2 5 5M16 9a2 2 0 1 0 0-4M17 12c2 .5 3 2 3.5 4.5" />,
  whiteboard: <path d="M3 4h18v11H3zM12 15v3M8 21l4-3 4 3M7 8h6M7 11h9" />,
  tv: <path d="M3 6h18v11H3zM8 21h8M9 3l3 3 3-3" />,
  painting: <path d="M4 5h16v14H4zM4 16l5-5 4 4 2-2 5 5M15 9h.01" />,
  brush: <path d="M14.5 4.5l5 5-8 8H6.5v-5zM4 20c1.5 0 3-.8 3-2.5" />,
  back: <path d="M19 12H5M11 6l-6 6 6 6" />,
};

export function Glyph({ name }: { name: string }) {
  return (
    <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {G[name]}
    </svg>
  );
}
