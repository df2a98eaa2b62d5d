import { createStore } from "../../lib/store";
import { readStorage, STORAGE_KEYS, writeStorage } from "../../lib/storage";
import {
  clampPlace,
  DEFAULT_DECOR,
  freeSpot,
  kindOf,
  MAX_ITEMS,
  sanitizeDecor,
  uniqueId,
  type OfficeDecor,
} from "./catalogue";

export interface DecorState {
  decor: OfficeDecor;
  selected: string | null;
}

// The stored decor, or the default one when nothing readable is stored.
export function loadDecor(): OfficeDecor {
  const text = readStorage(STORAGE_KEYS.officeDecor);
  if (text === null) return structuredClone(DEFAULT_DECOR);
  try {
    return sanitizeDecor(JSON.parse(text));
  } catch {
    return structuredClone(DEFAULT_DECOR);
  }
}

export const decorStore = createStore<DecorState>({ decor: loadDecor(), selected: null });

const TAU = Math.PI * 2;

function commit(decor: OfficeDecor, selected: string | null = decorStore.get().selected) {
  writeStorage(STORAGE_KEYS.officeDecor, JSON.stringify(decor));
  decorStore.set({ decor, selected });
}

function withItems(fn: (items: OfficeDecor["items"]) => OfficeDecor["items"]): OfficeDecor {
  const d = decorStore.get().decor;
  return { ...d, items: fn(d.items) };
}

export const decor = {
  setFloor(id: string) {
    commit({ ...decorStore.get().decor, floor: id });
  },
  setWall(id: string) {
    commit({ ...decorStore.get().decor, wall: id });
  },
  setLight(id: string) {
    commit({ ...decorStore.get().decor, light: id });
  },

  // Appends a piece at the given place or the free spot and selects it; undefined when full
  // or the kind is unknown.
  addItem(kindId: string, at?: { x: number; z: number }, random: () => number = Math.random): string | undefined {
    const d = decorStore.get().decor;
    if (d.items.length >= MAX_ITEMS || !kindOf(kindId)) return undefined;
    const place = at ?? freeSpot(d.items);
    const raw = `i-${Date.now().toString(36)}-${Math.floor(random() * 10000).toString(36)}`;
    const id = uniqueId(raw, new Set(d.items.map((i) => i.id)));
    const item = { id, kind: kindId, ...clampPlace(kindId, place.x, place.z, 0) };
    commit({ ...d, items: [...d.items, item] }, id);
    return id;
  },

  moveItem(id: string, x: number, z: number, rot?: number) {
    if (!decorStore.get().decor.items.some((i) => i.id === id)) return;
    commit(withItems((items) => items.map((i) => (i.id === id ? { ...i, ...clampPlace(i.kind, x, z, rot ?? i.rot) } : i))));
  },

  rotateItem(id: string, delta = Math.PI / 4) {
    if (!decorStore.get().decor.items.some((i) => i.id === id)) return;
    commit(
      withItems((items) =>
        items.map((i) => {
          if (i.id !== id) return i;
          const rot = (((i.rot + delta) % TAU) + TAU) % TAU;
          return { ...i, ...clampPlace(i.kind, i.x, i.z, rot) };
        }),
      ),
    );
  },

  removeItem(id: string) {
    const sel = decorStore.get().selected;
    commit(
      withItems((items) => items.filter((i) => i.id !== id)),
      sel === id ? null : sel,
    );
  },

  select(id: string | null | undefined) {
    decorStore.set({ selected: id ?? null });
  },

  reset() {
    commit(sanitizeDecor(structuredClone(DEFAULT_DECOR)), null);
  },
};

// Test hook: the store as at page load.
export function reloadDecorForTests() {
  decorStore.set({ decor: loadDecor(), selected: null });
}
