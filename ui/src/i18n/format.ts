// Locale-aware formatting shared by the screens; each takes the number and date locale.

export function formatCredits(remaining: number, intl: string): string {
  const value = Math.round((remaining / 1000) * 100) / 100;
  return new Intl.NumberFormat(intl, { maximumFractionDigits: 2 }).format(value);
}

export function formatCompact(n: number, intl: string): string {
  return new Intl.NumberFormat(intl, { notation: "compact", maximumFractionDigits: 1 }).format(n);
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(size: number, intl: string): string {
  let v = Math.max(0, size || 0);
  let unit = 0;
  while (v >= 1024 && unit < UNITS.length - 1) {
    v /= 1024;
    unit++;
  }
  const digits = unit === 0 || v >= 100 ? 0 : 1;
  const text = new Intl.NumberFormat(intl, {
    minimumFractionDigits: 0,
    maximumFractionDigits: digits,
  }).format(v);
  return `${text} ${UNITS[unit]}`;
}

export function percentage(part: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((part / total) * 100));
}

export type DayGroup = "today" | "yesterday" | "week" | "older";

export function dayGroup(at: number, now: number = Date.now()): DayGroup {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const m = midnight.getTime();
  const day = 24 * 60 * 60 * 1000;
  if (at >= m) return "today";
  if (at >= m - day) return "yesterday";
  // "Previous 7 days" counts today: the six days before it.
  if (at >= m - 6 * day) return "week";
  return "older";
}

export function shortDateTime(at: number | null | undefined, intl: string): string {
  if (at === null || at === undefined || !Number.isFinite(at)) return "-";
  return new Intl.DateTimeFormat(intl, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  }).format(new Date(at));
}

export function timeOrDate(
  at: number | null | undefined,
  intl: string,
  now: number = Date.now(),
): string {
  if (at === null || at === undefined || !Number.isFinite(at)) return "-";
  if (dayGroup(at, now) === "today") {
    return new Intl.DateTimeFormat(intl, { hour: "2-digit", minute: "2-digit" }).format(
      new Date(at),
    );
  }
  return shortDateTime(at, intl);
}

// The last path component, split at either slash, trailing slashes removed.
export function baseName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const parts = trimmed.split(/[\\/]/);
  const last = parts[parts.length - 1] ?? "";
  return last || path;
}
