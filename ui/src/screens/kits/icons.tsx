// Category icons of the kits.
const PATHS: Record<string, string> = {
  briefing: "M3 15h14M5.5 15a4.5 4.5 0 0 1 9 0M10 4v2.5M4.2 7.7l1.6 1.6M15.8 7.7l-1.6 1.6M2 11.5h2M16 11.5h2",
  mail: "M3 5h14v10H3zM3 5l7 6 7-6",
  files: "M3 4h5l1.5 2H17v9H3zM6 10h3M6 12.5h5",
  reports: "M5 2.5h7l3 3v12H5zM12 2.5v3h3M7.5 9h5M7.5 11.5h5M7.5 14h3",
  watch: "M1.5 10s3-5.5 8.5-5.5 8.5 5.5 8.5 5.5-3 5.5-8.5 5.5S1.5 10 1.5 10zM10 12.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z",
  services: "M3 3h5.5v5.5H3zM11.5 3H17v5.5h-5.5zM3 11.5h5.5V17H3zM11.5 11.5H17V17h-5.5z",
};

export function KitIcon({ category }: { category: string }) {
  return (
    <svg class="kit-icon" width="20" height="20" viewBox="0 0 20 20" aria-hidden="true" data-category={category}>
      <path d={PATHS[category] ?? PATHS.services} fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

export function ArrowIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3 8h10M9 4l4 4-4 4" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
