// The page's own stroke icons (24 × 24, drawn in the current text colour) and
// the logo mark, which takes its colours from the theme.
// Touches: pure rendering.

// A circle as one path: two half arcs.
function circle(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
}

const folderOutline =
  "M3.5 7a1.5 1.5 0 0 1 1.5-1.5h4l2 2h8a1.5 1.5 0 0 1 1.5 1.5v8.5a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z";
const padlockBody = "M6 11h12a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1zM12 14.5v2";
const openTray = "M4 15v3.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V15";

const paths = {
  link: [
    "M10.6 13.4l2.8-2.8",
    "M11 7.5l1.8-1.8a3.5 3.5 0 0 1 4.95 4.95L16 12.4",
    "M13 16.5l-1.8 1.8a3.5 3.5 0 0 1-4.95-4.95L8 11.6",
  ],
  bucket: [
    "M4.5 11h15l-1.55 8.6a1.2 1.2 0 0 1-1.2 1H7.25a1.2 1.2 0 0 1-1.2-1z",
    "M4.5 11c0-1.9.9-3 2.4-3.6M19.5 11c0-1.9-.9-3-2.4-3.6",
    "M12 2.5v10M8.8 9.3l3.2 3.2 3.2-3.2",
  ],
  help: [circle(12, 12, 9), "M9.6 9.6a2.5 2.5 0 1 1 3.4 2.3c-.6.3-1 .8-1 1.5v.6", "M12 16.8v.2"],
  unlock: [padlockBody, "M8 11V8a4 4 0 0 1 7.8-1.3"],
  cloud: ["M7.2 18.5h10.3a4 4 0 0 0 .6-7.95 6 6 0 0 0-11.7-.7 4.4 4.4 0 0 0 .8 8.65z"],
  laptop: ["M6 5h12a1 1 0 0 1 1 1v9H5V6a1 1 0 0 1 1-1z", "M3 15h18l.8 2.6a1 1 0 0 1-1 1.4H3.2a1 1 0 0 1-1-1.4z"],
  clock: [circle(12, 12, 8.5), "M12 7.5V12l3 2"],
  more: [circle(6, 12, 1.1), circle(12, 12, 1.1), circle(18, 12, 1.1)],
  pin: ["M9 3.5h6", "M10 3.5v5.2L7 13h10l-3-4.3V3.5", "M12 13v7.5"],
  lock: [padlockBody, "M8 11V8a4 4 0 0 1 8 0v3"],
  shield: ["M12 3l7 3v5.2c0 4.3-2.9 7.7-7 9.8-4.1-2.1-7-5.5-7-9.8V6z", "M9 12.2l2.1 2.1 4-4.1"],
  folder: [folderOutline],
  archive: ["M3.5 4.5h17v4.5h-17z", "M5 9v9.5A1.5 1.5 0 0 0 6.5 20h11a1.5 1.5 0 0 0 1.5-1.5V9", "M10 12.5h4"],
  bin: [
    "M4 7h16",
    "M9 7V5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2",
    "M6 7l.9 12.1A1 1 0 0 0 7.9 20h8.2a1 1 0 0 0 1-.9L18 7",
    "M10 11v5.5M14 11v5.5",
  ],
  search: [circle(10.5, 10.5, 6.5), "M15.3 15.3 20 20"],
  upload: [openTray, "M12 15.5V4M7.5 8.5 12 4l4.5 4.5"],
  arrowUp: ["M12 19.5V5M6 11l6-6 6 6"],
  down: ["M6 9.5l6 6 6-6"],
  chevronLeft: ["M14.5 6l-6 6 6 6"],
  chevronRight: ["M9.5 6l6 6-6 6"],
  folderPlus: [folderOutline, "M12 10.5v5.5M9.25 13.25h5.5"],
  download: [openTray, "M12 4v11.5M7.5 11 12 15.5l4.5-4.5"],
  pencil: ["M4 20l1.1-4.6L15.6 4.9a2 2 0 0 1 2.8 0l.7.7a2 2 0 0 1 0 2.8L8.6 18.9z", "M13.8 6.7l3.5 3.5"],
  move: [folderOutline, "M8.5 13.25h7M13 10.75l2.5 2.5-2.5 2.5"],
  restore: ["M4.5 9.3A8 8 0 1 1 4.5 14.7", "M2.2 6.6l2.3 2.7 2.9-2"],
  close: ["M6 6l12 12M18 6 6 18"],
  check: ["M5 12.5l4.5 4.5L19 7.5"],
  refresh: ["M19.5 9.3A8 8 0 1 0 19.5 14.7", "M21.8 6.6l-2.3 2.7-2.9-2"],
  info: [circle(12, 12, 9), "M12 11v5.5", "M12 7.6v.2"],
  file: [
    "M6.5 3.5h7l4.5 4.5v11a1.5 1.5 0 0 1-1.5 1.5h-10A1.5 1.5 0 0 1 5 19V5a1.5 1.5 0 0 1 1.5-1.5z",
    "M13.5 3.5V8H18",
  ],
} satisfies Record<string, readonly string[]>;

export type IconName = keyof typeof paths;

export const iconNames = Object.keys(paths) as IconName[];

function pathsOf(name: string): readonly string[] {
  return Object.hasOwn(paths, name) ? paths[name as IconName] : [];
}

// An unknown name draws an empty icon rather than failing.
export function Icon({ name }: { name: IconName | (string & {}) }) {
  return (
    <svg
      className="icon"
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {pathsOf(name).map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

// The logo: a rounded tile in the brand colour holding a cloud whose base
// line is a key's shaft, with a brass bit. Colours come from the stylesheet.
export function BrandMark() {
  return (
    <svg className="brand-mark" viewBox="0 0 64 64" aria-hidden="true">
      <rect className="brand-mark-tile" x="4" y="4" width="56" height="56" rx="17" />
      <path
        className="brand-mark-line"
        d="M21 40h22.5a7.5 7.5 0 0 0 .9-14.95A11 11 0 0 0 23 24.3 8 8 0 0 0 21 40z"
      />
      <path className="brand-mark-line" d="M25 47h14" />
      <circle className="brand-mark-detail" cx="44" cy="47" r="3.5" />
    </svg>
  );
}
