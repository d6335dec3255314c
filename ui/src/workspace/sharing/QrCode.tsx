// A QR-code matrix drawn as an image: a quiet zone of 4 modules on every
// side, a white background over the whole box and one black square per dark
// module. The security settings draw their codes with it too.
// Touches: DOM (renders an SVG).
import type { QrMatrix } from "./native";

export interface QrCodeProps {
  matrix: QrMatrix;
  className: string;
  label: string;
}

export function qrPath(matrix: QrMatrix): string {
  const parts: string[] = [];
  matrix.modules.forEach((dark, index) => {
    if (dark) parts.push(`M${index % matrix.size} ${Math.floor(index / matrix.size)}h1v1h-1z`);
  });
  return parts.join("");
}

export function QrCode({ matrix, className, label }: QrCodeProps) {
  const side = matrix.size + 8;
  return (
    <svg
      className={className}
      role="img"
      aria-label={label}
      viewBox={`-4 -4 ${side} ${side}`}
      shapeRendering="crispEdges"
      xmlns="http://www.w3.org/2000/svg"
    >
      <rect x={-4} y={-4} width={side} height={side} fill="#fff" />
      <path d={qrPath(matrix)} fill="#000" />
    </svg>
  );
}
