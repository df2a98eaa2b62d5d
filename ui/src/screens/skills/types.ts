// Records of the skills commands and of the account service's gallery (fields read here).

export interface Skill {
  name: string;
  description: string;
  updatedAt: number;
}

export interface GallerySource {
  owner?: string | null;
  repo?: string | null;
  stars?: number | null;
}

export interface GalleryAuthor {
  name?: string | null;
  handle?: string | null;
}

export interface GalleryItem {
  id: string;
  slug: string;
  name: string;
  tagline?: string | null;
  iconUrl?: string | null;
  entryCount?: number | null;
  installCount?: number | null;
  source?: GallerySource | null;
  author?: GalleryAuthor | null;
}

export interface GalleryPage {
  items?: GalleryItem[] | null;
  nextCursor?: string | null;
}

export interface GalleryEntry {
  name: string;
  description?: string | null;
  body: string;
  hasScripts?: boolean;
  files?: unknown[] | null;
}

export interface GalleryDetail extends Omit<GalleryItem, "id" | "entryCount"> {
  description?: string | null;
  entries?: GalleryEntry[] | null;
}

// The editor's record: the skill's name, its one-line description and its instructions.
export interface SkillRecord {
  name: string;
  description: string;
  body: string;
}
