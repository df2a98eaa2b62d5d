// The gallery's result list: the search, category and sort choices, the pages loaded so
// far and the one request whose answer still counts.
import { commands } from "../../api/client";
import { toAppError } from "../../api/errors";
import { createStore, type Store } from "../../lib/store";
import type { GalleryItem, GalleryPage } from "./types";

export const CATEGORIES = ["research", "writing", "image", "slides", "video", "webpage"] as const;
export const SORTS = ["popular", "latest"] as const;
export type Sort = (typeof SORTS)[number];

export const SEARCH_DELAY_MS = 300;

export interface GalleryView {
  query: string;
  category: string; // "all" or one of CATEGORIES
  sort: Sort;
  items: GalleryItem[];
  nextCursor: string | null;
  loading: boolean;
  error: string | null;
}

export interface Gallery {
  store: Store<GalleryView>;
  open(): void; // the first page at once
  setQuery(q: string): void;
  setCategory(c: string): void;
  setSort(s: Sort): void;
  more(): void;
  retry(): void;
  close(): void; // drops the pending search and any answer still out
}

export function createGallery(): Gallery {
  const store = createStore<GalleryView>({
    query: "",
    category: "all",
    sort: "popular",
    items: [],
    nextCursor: null,
    loading: false,
    error: null,
  });
  let counter = 0;
  let lastCursor: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const cancelPending = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  async function load(cursor: string | null) {
    const id = ++counter;
    lastCursor = cursor;
    const s = store.get();
    store.set({ loading: true, error: null });
    try {
      const page = ((await commands.gallerySkills(
        s.query.trim() || null,
        s.category === "all" ? null : s.category,
        s.sort,
        cursor,
      )) ?? {}) as GalleryPage;
      if (id !== counter) return;
      const items = Array.isArray(page.items) ? page.items : [];
      store.set((st) => ({
        items: cursor === null ? items : [...st.items, ...items],
        nextCursor: typeof page.nextCursor === "string" ? page.nextCursor : null,
        loading: false,
      }));
    } catch (e) {
      if (id !== counter) return;
      store.set({ loading: false, error: toAppError(e).message });
    }
  }

  // A change of the choices: after a pause while a search text is typed, else at once.
  function changed() {
    cancelPending();
    if (store.get().query === "") {
      void load(null);
      return;
    }
    timer = setTimeout(() => {
      timer = null;
      void load(null);
    }, SEARCH_DELAY_MS);
  }

  return {
    store,
    open() {
      cancelPending();
      void load(null);
    },
    setQuery(query) {
      if (query === store.get().query) return;
      store.set({ query });
      changed();
    },
    setCategory(category) {
      if (category === store.get().category) return;
      store.set({ category });
      changed();
    },
    setSort(sort) {
      if (sort === store.get().sort) return;
      store.set({ sort });
      changed();
    },
    more() {
      const next = store.get().nextCursor;
      if (next !== null && !store.get().loading) void load(next);
    },
    retry() {
      cancelPending();
      void load(lastCursor);
    },
    close() {
      cancelPending();
      counter++;
    },
  };
}
