// The public skills gallery: search and browse the catalogue, open a skill, add its
// entries as local skills.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { openUrl } from "../../shell";
import { EmptyState } from "../../illustrations/EmptyState";
import type { AskOptions } from "./ConfirmDialog";
import { CATEGORIES, createGallery, SORTS } from "./gallery";
import { LineIcon, Spinner } from "./icons";
import { compactCount, entryDescription, entryState, gallerySkillName, sourceLine } from "./rules";
import type { GalleryDetail, GalleryEntry, GalleryItem } from "./types";

export const GALLERY_SITE = "https://skills.quorvane.kr";
// The gallery site's pages this screen links to: the catalogue and one skill's page.
export const GALLERY_EXPLORE = `${GALLERY_SITE}/explore`;
export const gallerySkillPage = (slug: string) => `${GALLERY_SITE}/s/${slug}`;
const SITE_LABEL = GALLERY_SITE.replace(/^https:\/\//, "");
const ADD_ALL = "*all";

interface Props {
  localNames: Set<string>;
  ask: (text: string, options?: AskOptions) => Promise<boolean>;
  onLeave: () => void;
  onAdded: () => Promise<void>;
}

function open(url: string) {
  openUrl(url).catch(showError);
}

function SkillIcon({ url, large }: { url?: string | null; large?: boolean }) {
  const [broken, setBroken] = useState(false);
  const cls = `gl-icon${large ? " gl-icon-large" : ""}`;
  if (url && !broken) return <img class={cls} src={url} alt="" onError={() => setBroken(true)} />;
  return (
    <span class={`${cls} gl-icon-blank`}>
      <LineIcon name="block" size={large ? 28 : 18} />
    </span>
  );
}

function Counts({ installs, stars }: { installs?: number | null; stars?: number | null }) {
  const { t } = useI18n();
  return (
    <>
      <span class="gl-count" title={t("skills.gallery.installs")}>
        <LineIcon name="download" size={14} />
        {compactCount(installs ?? 0)}
      </span>
      {typeof stars === "number" && (
        <span class="gl-count" title={t("skills.gallery.stars")}>
          <LineIcon name="star" size={14} />
          {compactCount(stars)}
        </span>
      )}
    </>
  );
}

function Segmented<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: { id: T; text: string }[];
  onChange: (v: T) => void;
}) {
  return (
    <div class="gl-choice">
      <span class="gl-choice-label">{label}</span>
      <div class="gl-segments" role="radiogroup" aria-label={label}>
        {options.map((o) => (
          <button
            key={o.id}
            type="button"
            role="radio"
            aria-checked={o.id === value}
            class={`gl-segment${o.id === value ? " gl-segment-on" : ""}`}
            onClick={() => onChange(o.id)}
          >
            {o.text}
          </button>
        ))}
      </div>
    </div>
  );
}

export function Gallery({ localNames, ask, onLeave, onAdded }: Props) {
  const { t, tCount } = useI18n();
  const gallery = useMemo(createGallery, []);
  const view = useStore(gallery.store, (s) => s);
  const [detail, setDetail] = useState<GalleryDetail | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [added, setAdded] = useState<Set<string>>(() => new Set());
  const [adding, setAdding] = useState<string | null>(null);
  const [previews, setPreviews] = useState<Set<number>>(() => new Set());
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    gallery.open();
    searchRef.current?.focus();
    return () => gallery.close();
  }, []);

  // Escape: back to the results from a detail; in the search field it clears the text
  // first; otherwise it leaves the gallery.
  const escRef = useRef<(e: KeyboardEvent) => void>(() => {});
  escRef.current = (e) => {
    if (e.key !== "Escape" || e.defaultPrevented) return;
    if (detail) {
      setDetail(null);
      return;
    }
    const el = document.activeElement;
    const inField = el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement;
    if (inField && view.query !== "") {
      gallery.setQuery("");
      return;
    }
    onLeave();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => escRef.current(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const openItem = async (item: GalleryItem) => {
    setOpening(item.slug);
    try {
      const d = (await commands.gallerySkill(item.slug)) as GalleryDetail;
      setPreviews(new Set());
      setDetail(d);
    } catch (e) {
      showError(e);
    } finally {
      setOpening(null);
    }
  };

  const addEntries = async (entries: GalleryEntry[], key: string) => {
    const named = entries.map((e) => ({ e, name: gallerySkillName(e.name ?? "") })).filter((x) => x.name);
    if (named.length === 0) return;
    const existing = named.filter((x) => entryState(x.name, added, localNames) === "local").map((x) => x.name);
    if (existing.length && !(await ask(t("skills.gallery.replaceConfirm", { names: existing.join(", ") })))) return;
    setAdding(key);
    const saved: string[] = [];
    try {
      for (const { e, name } of named) {
        await commands.skillSave(name, entryDescription(e.description, name), e.body ?? "");
        saved.push(name);
      }
    } catch (err) {
      showError(err);
    }
    setAdded((prev) => new Set([...prev, ...saved]));
    setAdding(null);
    await onAdded();
  };

  if (detail) {
    const entries = detail.entries ?? [];
    const named = entries.map((e) => gallerySkillName(e.name ?? ""));
    const left = entries.filter((_, i) => named[i] && !added.has(named[i]!));
    const source = sourceLine(detail.source, detail.author);
    return (
      <div class="gl-detail">
        <div class="gl-detail-side">
          <button type="button" class="sk-btn sk-btn-ghost gl-back" onClick={() => setDetail(null)}>
            <LineIcon name="back" />
            {t("skills.gallery.backToResults")}
          </button>
          <SkillIcon url={detail.iconUrl} large />
          <h2 class="gl-detail-name">{detail.name}</h2>
          {source && <div class="gl-mono gl-faint">{source}</div>}
          {detail.tagline && <p class="gl-tagline-full">{detail.tagline}</p>}
          {detail.description && detail.description !== detail.tagline && (
            <p class="gl-description">{detail.description}</p>
          )}
          <div class="gl-meta">
            <span>{tCount("skills.gallery.entryCount", entries.length)}</span>
            <Counts installs={detail.installCount} stars={detail.source?.stars} />
          </div>
          {entries.length > 1 && (
            <button
              type="button"
              class="btn-primary sk-with-icon"
              disabled={left.length === 0 || adding !== null}
              onClick={() => void addEntries(left, ADD_ALL)}
            >
              {adding === ADD_ALL && <Spinner />}
              {left.length === 0 ? t("skills.gallery.added") : t("skills.gallery.addAll", { count: left.length })}
            </button>
          )}
          <a
            class="gl-site"
            href={gallerySkillPage(detail.slug)}
            onClick={(e) => {
              e.preventDefault();
              open(gallerySkillPage(detail.slug));
            }}
          >
            {SITE_LABEL}
            <LineIcon name="external" size={14} />
          </a>
        </div>
        <ul class="gl-entries">
          {entries.map((entry, i) => {
            const name = named[i]!;
            const state = name ? entryState(name, added, localNames) : "none";
            const key = `${i}:${name}`;
            return (
              <li key={key} class="gl-entry">
                <div class="gl-entry-head">
                  <span class="gl-mono gl-entry-name">{name || entry.name}</span>
                  {state === "added" ? (
                    <button type="button" class="sk-btn sk-with-icon" disabled>
                      <LineIcon name="check" size={14} />
                      {t("skills.gallery.added")}
                    </button>
                  ) : (
                    <button
                      type="button"
                      class={`${state === "local" ? "sk-btn" : "btn-primary"} sk-with-icon`}
                      disabled={!name || adding !== null}
                      onClick={() => void addEntries([entry], key)}
                    >
                      {adding === key && <Spinner />}
                      {state === "local" ? t("skills.gallery.replace") : t("skills.gallery.add")}
                    </button>
                  )}
                </div>
                {entry.description && <p class="gl-entry-desc">{entry.description}</p>}
                {(entry.hasScripts || (entry.files?.length ?? 0) > 0) && (
                  <p class="gl-note">{t("skills.gallery.filesNotCopied")}</p>
                )}
                <button
                  type="button"
                  class="gl-preview-toggle"
                  aria-expanded={previews.has(i)}
                  onClick={() =>
                    setPreviews((p) => {
                      const next = new Set(p);
                      if (!next.delete(i)) next.add(i);
                      return next;
                    })
                  }
                >
                  {t("skills.gallery.preview")}
                </button>
                {previews.has(i) && <pre class="gl-preview">{entry.body}</pre>}
              </li>
            );
          })}
        </ul>
      </div>
    );
  }

  const categories = [
    { id: "all", text: t("skills.gallery.allCategories") },
    ...CATEGORIES.map((c) => ({ id: c as string, text: t(`skills.gallery.categories.${c}`) })),
  ];
  const sorts = SORTS.map((s) => ({ id: s, text: t(`skills.gallery.${s}`) }));
  return (
    <div class="gl-results">
      <button type="button" class="sk-btn sk-btn-ghost gl-back" onClick={onLeave}>
        <LineIcon name="back" />
        {t("skills.gallery.backToSkills")}
      </button>
      <header class="sk-head">
        <div>
          <h1 class="vt-screen-head">{t("skills.gallery.title")}</h1>
          <p class="sk-intro">{t("skills.gallery.intro")}</p>
        </div>
        <a
          class="gl-site"
          href={GALLERY_EXPLORE}
          onClick={(e) => {
            e.preventDefault();
            open(GALLERY_EXPLORE);
          }}
        >
          {SITE_LABEL}
          <LineIcon name="external" size={14} />
        </a>
      </header>
      <label class="gl-search">
        <LineIcon name="search" />
        <input
          ref={searchRef}
          type="text"
          placeholder={t("skills.gallery.search")}
          aria-label={t("skills.gallery.search")}
          value={view.query}
          onInput={(e) => gallery.setQuery(e.currentTarget.value)}
        />
      </label>
      <div class="gl-choices">
        <Segmented
          label={t("skills.gallery.category")}
          value={view.category}
          options={categories}
          onChange={(c) => gallery.setCategory(c)}
        />
        <Segmented label={t("skills.gallery.sort")} value={view.sort} options={sorts} onChange={(s) => gallery.setSort(s)} />
      </div>
      {view.error !== null && (
        <div class="gl-error" role="alert">
          <span>{t("skills.gallery.loadFailed", { message: view.error })}</span>
          <button type="button" class="sk-btn" onClick={() => gallery.retry()}>
            {t("skills.gallery.retry")}
          </button>
        </div>
      )}
      {view.error === null && !view.loading && view.items.length === 0 && (
        <EmptyState scene="search" size="sm" align="center" title={t("skills.gallery.noResults")} />
      )}
      <ul class="gl-items">
        {view.items.map((item) => {
          const source = sourceLine(item.source, item.author);
          return (
            <li key={item.id ?? item.slug}>
              <button type="button" class="gl-item" disabled={opening !== null} onClick={() => void openItem(item)}>
                <SkillIcon url={item.iconUrl} />
                <span class="gl-item-main">
                  <span class="gl-item-name">{item.name}</span>
                  {source && <span class="gl-item-source">{source}</span>}
                  {item.tagline && <span class="gl-item-tagline">{item.tagline}</span>}
                </span>
                <span class="gl-meta">
                  <span>{tCount("skills.gallery.entryCount", item.entryCount ?? 0)}</span>
                  <Counts installs={item.installCount} stars={item.source?.stars} />
                  {opening === item.slug && <Spinner />}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
      {view.loading ? (
        <div class="gl-loading">
          <Spinner />
        </div>
      ) : (
        view.nextCursor !== null && (
          <button type="button" class="sk-btn gl-more" onClick={() => gallery.more()}>
            {t("skills.gallery.more")}
          </button>
        )
      )}
    </div>
  );
}
