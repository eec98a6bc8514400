import { LOGO, MONOGRAM } from './logoDrawing';

// The product's logo as an image labelled "Sorvane". The inner outline would blur into the
// square below 32 pixels, so small marks leave it out.
export function LogoMark({ size = 34 }: { size?: number }) {
  const { outline } = LOGO;
  return (
    <svg width={size} height={size} viewBox="0 0 512 512" role="img" aria-label="Sorvane">
      <rect width="512" height="512" rx={LOGO.radius} fill={LOGO.background} />
      {size >= LOGO.outlineFrom && (
        <rect
          x={outline.at}
          y={outline.at}
          width={outline.size}
          height={outline.size}
          rx={outline.radius}
          fill="none"
          stroke={LOGO.ink}
          strokeWidth={outline.width}
        />
      )}
      <g fill={LOGO.ink}>
        {MONOGRAM.map((glyph) => (
          <path key={glyph.transform} transform={glyph.transform} d={glyph.d} />
        ))}
      </g>
    </svg>
  );
}
