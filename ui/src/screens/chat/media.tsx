// Files shown in the transcript: attachment thumbnails and the media a tool reports, both
// read through media_read; an answer that comes after the element is gone is dropped.
import { useEffect, useState } from "preact/hooks";
import { commands } from "../../api/client";
import type { Attachment } from "../../api/types";
import { useI18n } from "../../i18n";
import { baseName } from "../../i18n/format";
import { limiter } from "../../lib/limit";
import { isAudio } from "./tools";

// A preview's answer holds its whole file: a chat of many large images reads a few at a time,
// in the order they are shown, and one scrolled away before its turn is never read.
export const MEDIA_READS_AT_ONCE = 6;
const mediaReads = limiter(MEDIA_READS_AT_ONCE);

type Source = { state: "loading" } | { state: "ok"; url: string } | { state: "failed" };

export function useMediaSource(path: string | null): Source {
  const [src, setSrc] = useState<Source>({ state: "loading" });
  useEffect(() => {
    if (!path) {
      setSrc({ state: "failed" });
      return;
    }
    let live = true;
    setSrc({ state: "loading" });
    const read = mediaReads(() => commands.mediaRead(path));
    read.result.then(
      (url) => live && setSrc(typeof url === "string" && url ? { state: "ok", url } : { state: "failed" }),
      () => live && setSrc({ state: "failed" }),
    );
    return () => {
      live = false;
      read.cancel();
    };
  }, [path]);
  return src;
}

export function FileIcon() {
  return (
    <svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">
      <path d="M7 3h7l5 5v13H7z" />
      <path d="M14 3v5h5" />
    </svg>
  );
}

const isSide = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v > 0;

// The box a lone picture of a message is drawn in: its own size, within the column's width
// and 16rem of height, never under the 112 px of a thumbnail. A stored message knows the
// picture's size, so the box has it before the picture loads and the conversation's end
// stays where the opening put it. None when the size is not known.
export function loneImageBox(a: Attachment): Record<string, string> | undefined {
  const { width: w, height: h } = a;
  if (!isSide(w) || !isSide(h)) return undefined;
  return {
    width: `max(112px, min(100cqw, ${w}px, calc(16rem * ${w} / ${h})))`,
    height: `max(112px, min(${h}px, 16rem, calc(100cqw * ${h} / ${w})))`,
  };
}

// A square picture of an attachment: the image itself, or a file icon (also for an image
// that was read but does not decode). `box` is the size to keep while the picture loads and
// once it shows; a file icon takes the square.
export function AttachmentThumb({
  attachment,
  class: cls,
  box,
}: {
  attachment: Attachment;
  class?: string;
  box?: Record<string, string>;
}) {
  const image = typeof attachment.image === "string" && attachment.image ? attachment.path : null;
  const src = useMediaSource(image);
  const [broken, setBroken] = useState<string | null>(null);
  const drawn = !!image && src.state !== "failed" && !(src.state === "ok" && broken === src.url);
  return (
    <span class={`ch-thumb ${cls ?? ""}`} title={attachment.path} style={drawn ? box : undefined}>
      {image && src.state === "ok" && broken !== src.url ? (
        <img src={src.url} alt={attachment.name} onError={() => setBroken(src.url)} />
      ) : image && src.state === "loading" ? null : (
        <FileIcon />
      )}
    </span>
  );
}

export function MediaPreview({ path }: { path: string }) {
  const { t } = useI18n();
  const src = useMediaSource(path);
  const name = baseName(path);
  return (
    <figure class="ch-media" data-media-path={path}>
      {src.state === "loading" && <span class="ch-spinner" role="status" />}
      {src.state === "failed" && <p class="ch-media-gone">{t("chat.mediaUnavailable")}</p>}
      {src.state === "ok" &&
        (isAudio(path) ? (
          <audio controls src={src.url} aria-label={name} />
        ) : (
          <img src={src.url} alt={name} />
        ))}
      <figcaption title={path}>{name}</figcaption>
    </figure>
  );
}
