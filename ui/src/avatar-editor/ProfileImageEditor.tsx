import { useEffect, useState } from "preact/hooks";
import { commands } from "../api/client";
import { ACCOUNT_PAGES } from "../frame/SignInDialog";
import { useI18n } from "../i18n";
import { openLink } from "../screens/settings/openLink";
import { appStore } from "../state/app";
import { COLORS, EXPRESSIONS, imageOf, parseSpec, randomSpec, SHAPES, specText, type AvatarSpec } from "./catalogue";
import { editorTexts } from "./texts";
import "./editor.css";

interface AvatarRecord {
  spec?: string;
  source?: string;
  photoUrl?: string;
  imageUrl?: string;
}

// The frame's account button follows the image now in use.
function followThumbnail(record: AvatarRecord) {
  appStore.set((s) => (s.user ? { user: { ...s.user, profileImageThumbnail: record.imageUrl ?? null } } : {}));
}

// Eye positions and mouth of the stand-in face, per expression.
const FACE: Record<string, { dx: number; smile: boolean }> = {
  neutral: { dx: 0, smile: false },
  happy: { dx: 0, smile: true },
  left: { dx: -3, smile: false },
  right: { dx: 3, smile: false },
};

// Drawn in place of an avatar image that did not load (offline, or the image storage is
// unreachable): the chosen avatar's colours and expression, so the choice still reads.
function StandIn({ spec, class: cls }: { spec: AvatarSpec; class: string }) {
  const [, body, background] = COLORS.find(([id]) => id === spec.color) ?? COLORS[0]!;
  const face = FACE[spec.expression] ?? FACE.neutral!;
  return (
    <svg class={`${cls} pe-standin`} viewBox="0 0 44 44" role="img" aria-label={spec.shape} data-standin={specText(spec)}>
      <rect width="44" height="44" fill={background} />
      <circle cx="22" cy="24" r="14" fill={body} />
      <circle cx={17 + face.dx} cy="21" r="2" fill="#1f2328" />
      <circle cx={27 + face.dx} cy="21" r="2" fill="#1f2328" />
      {face.smile ? (
        <path d="M16 27q6 5 12 0" fill="none" stroke="#1f2328" stroke-width="1.8" stroke-linecap="round" />
      ) : (
        <path d={`M${18 + face.dx} 28h8`} fill="none" stroke="#1f2328" stroke-width="1.8" stroke-linecap="round" />
      )}
    </svg>
  );
}

// One avatar image of the catalogue, or the stand-in once it failed to load.
function AvatarImage({ spec, class: cls = "", lazy = false }: { spec: AvatarSpec; class?: string; lazy?: boolean }) {
  const src = imageOf(spec);
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) return <StandIn spec={spec} class={cls} />;
  return <img class={cls} loading={lazy ? "lazy" : undefined} src={src} alt="" onError={() => setFailed(src)} />;
}

export function ProfileImageEditor() {
  const { locale } = useI18n();
  const tx = editorTexts(locale);
  const [record, setRecord] = useState<AvatarRecord | null>(null);
  const [edited, setEdited] = useState<AvatarSpec | null>(null);
  const [mode, setMode] = useState<string>("avatar");
  const [loadError, setLoadError] = useState(false);
  const [saveError, setSaveError] = useState(false);
  const [saving, setSaving] = useState(false);
  const [reload, setReload] = useState(0);
  const [watchFocus, setWatchFocus] = useState(false);

  const take = (r: AvatarRecord) => {
    setRecord(r);
    setEdited(parseSpec(r.spec));
    followThumbnail(r);
  };

  useEffect(() => {
    let live = true;
    setLoadError(false);
    commands
      .avatarGet()
      .then((r) => {
        if (!live) return;
        const rec = (r ?? {}) as AvatarRecord;
        take(rec);
        setMode(rec.source ?? "avatar");
      })
      .catch(() => live && setLoadError(true));
    return () => {
      live = false;
    };
  }, [reload]);

  // After the photo page was opened, coming back to the window loads the record again.
  useEffect(() => {
    if (!watchFocus) return;
    const onFocus = () => setReload((n) => n + 1);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [watchFocus]);

  const save = async (spec: string | null, source: string | null) => {
    setSaving(true);
    setSaveError(false);
    try {
      take(((await commands.avatarUpdate(spec, source)) ?? {}) as AvatarRecord);
    } catch {
      setSaveError(true);
    } finally {
      setSaving(false);
    }
  };

  if (loadError) {
    return (
      <div class="pe-card">
        <p>{tx.loadError}</p>
        <button type="button" class="vs-btn-ghost" onClick={() => setReload((n) => n + 1)}>
          {tx.retry}
        </button>
      </div>
    );
  }
  if (!record || !edited) return <div class="pe-card pe-busy" aria-busy="true" />;

  const choose = (next: string) => {
    setMode(next);
    if (next === "avatar" && record.source !== "avatar") void save(null, "avatar");
    if (next === "photo" && record.photoUrl && record.source !== "photo") void save(null, "photo");
  };
  const with_ = (patch: Partial<AvatarSpec>) => ({ ...edited, ...patch });
  const changed = specText(edited) !== record.spec;

  return (
    <div class="pe-card">
      <h3>{tx.title}</h3>
      <p class="vs-intro">{tx.hint}</p>
      <div class="pe-modes" role="radiogroup">
        {(["avatar", "photo"] as const).map((m) => (
          <button
            type="button"
            role="radio"
            aria-checked={mode === m}
            class={mode === m ? "pe-mode pe-on" : "pe-mode"}
            disabled={saving}
            onClick={() => choose(m)}
          >
            {m === "avatar" ? tx.avatar : tx.photo}
          </button>
        ))}
      </div>
      {mode === "photo" ? (
        <div class="pe-photo">
          {record.photoUrl ? <img class="pe-photo-img" src={record.photoUrl} alt="" /> : <p>{tx.noPhoto}</p>}
          <button
            type="button"
            class="vs-btn-ghost"
            onClick={() => {
              setWatchFocus(true);
              openLink(ACCOUNT_PAGES.profile);
            }}
          >
            {record.photoUrl ? tx.replacePhoto : tx.uploadPhoto}
          </button>
        </div>
      ) : (
        <div class="pe-avatar">
          <div class="pe-current">
            <AvatarImage class="pe-big" spec={edited} />
            <button type="button" class="vs-btn-ghost" onClick={() => setEdited(randomSpec())}>
              {tx.random}
            </button>
            <button
              type="button"
              class="btn-primary vs-btn"
              disabled={!changed || saving}
              onClick={() => void save(specText(edited), "avatar")}
            >
              {tx.save}
            </button>
          </div>
          <div class="pe-picker" aria-label={tx.expression}>
            <span>{tx.expression}</span>
            {EXPRESSIONS.map((e) => (
              <button
                type="button"
                class={edited.expression === e ? "pe-tile pe-on" : "pe-tile"}
                aria-label={tx[e]}
                title={tx[e]}
                onClick={() => setEdited(with_({ expression: e }))}
              >
                <AvatarImage lazy spec={with_({ expression: e })} />
              </button>
            ))}
          </div>
          <div class="pe-picker" aria-label={tx.color}>
            <span>{tx.color}</span>
            {COLORS.map(([id, body], i) => (
              <button
                type="button"
                class={edited.color === id ? "pe-swatch pe-on" : "pe-swatch"}
                style={{ background: body }}
                aria-label={`${tx.color} ${i + 1}`}
                onClick={() => setEdited(with_({ color: id }))}
              />
            ))}
          </div>
          <div class="pe-picker" aria-label={tx.shape}>
            <span>{tx.shape}</span>
            <div class="pe-shapes">
              {SHAPES.map((s) => (
                <button
                  type="button"
                  class={edited.shape === s ? "pe-tile pe-on" : "pe-tile"}
                  aria-label={s}
                  onClick={() => setEdited(with_({ shape: s }))}
                >
                  <AvatarImage lazy spec={with_({ shape: s })} />
                </button>
              ))}
            </div>
          </div>
        </div>
      )}
      {saveError && <p role="alert" class="pe-error">{tx.saveError}</p>}
    </div>
  );
}
