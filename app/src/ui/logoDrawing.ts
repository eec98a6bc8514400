// The product's logo on its 512-unit grid: a charcoal rounded square, an inner turquoise
// outline (drawn from 32 pixels up) and the "SV" monogram. The drawing itself lives in
// logo.json, which the native build also reads to draw the window icon and the application's
// icon files, so the page, its icon and the application's icons show one mark. The glyph
// outlines are in 2048-unit em space with the vertical axis up, placed at `emScale` (282 units
// per em) on the baseline; the "S" (two stacked elliptic bowls that meet in the spine) starts
// at x = 41.6772 and the "V" one advance (1908 units) further.
// Shared by `LogoMark` and by the page's icon, which the build writes from `faviconSvg`.
import logo from './logo.json';

export const LOGO = {
  background: logo.background,
  ink: logo.ink,
  radius: logo.radius,
  outline: logo.outline,
  // Smallest drawing (pixels) that still shows the inner outline.
  outlineFrom: logo.outlineFrom,
} as const;

export const MONOGRAM = logo.glyphs.map((glyph) => ({
  d: glyph.d,
  transform: `translate(${glyph.x} ${logo.baseline}) scale(${logo.emScale} ${-logo.emScale})`,
}));

// The page's icon: the same drawing without the inner outline, titled with the name and the
// monogram.
export function faviconSvg(): string {
  const glyphs = MONOGRAM.map((g) => `<path transform="${g.transform}" d="${g.d}"/>`).join('');
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">' +
    '<title>Sorvane SV</title>' +
    `<rect width="512" height="512" rx="${LOGO.radius}" fill="${LOGO.background}"/>` +
    `<g fill="${LOGO.ink}">${glyphs}</g></svg>\n`
  );
}
