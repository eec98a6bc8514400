// The product's logo on its 512-unit grid: a charcoal rounded square, an inner turquoise
// outline (drawn from 32 pixels up) and the "SV" monogram. The glyph outlines are drawn in
// 2048-unit em space with the vertical axis up, placed at 282 units per em on the baseline
// y = 362; the "S" starts at x = 41.6772 and the "V" one advance (1908 units) further.
// Shared by `LogoMark` and by the page's icon, which the build writes from `faviconSvg`.

export const LOGO = {
  background: '#171717',
  ink: '#54E4D2',
  radius: 84,
  outline: { at: 19, size: 474, radius: 67, width: 8 },
  // Smallest drawing (pixels) that still shows the inner outline.
  outlineFrom: 32,
} as const;

const EM_SCALE = 0.13769531;

export const MONOGRAM = [
  {
    x: 41.6772,
    // Two stacked elliptic bowls that meet in the spine.
    d:
      'M1608.3 1268.8A783.5 458.5 0 1 1 916.5 595L916.5 895A483.5 158.5 0 1 0 1343.4 1127.9Z' +
      'M916.5 895A783.5 458.5 0 1 0 224.7 221.2L489.6 362.1A483.5 158.5 0 1 1 916.5 595Z',
  },
  { x: 304.3999, d: 'M0 1490L330 1490L565 556L800 1490L1130 1490L755 0L375 0Z' },
].map((glyph) => ({
  d: glyph.d,
  transform: `translate(${glyph.x} 362) scale(${EM_SCALE} ${-EM_SCALE})`,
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
