import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { faviconSvg } from './logoDrawing';
import { LogoMark } from './LogoMark';

describe('LogoMark', () => {
  it.each([
    [undefined, 34, true],
    [104, 104, true],
    [32, 32, true],
    [31, 31, false],
    [28, 28, false],
  ])('at size %s draws %d pixels, inner outline %s', (size, pixels, outlined) => {
    render(<LogoMark size={size} />);
    const logo = screen.getByRole('img', { name: 'Sorvane' });
    expect(logo).toHaveAttribute('width', String(pixels));
    expect(logo).toHaveAttribute('height', String(pixels));
    expect(logo).toHaveAttribute('viewBox', '0 0 512 512');
    const outlines = logo.querySelectorAll('rect[stroke]');
    expect(outlines).toHaveLength(outlined ? 1 : 0);
    expect(logo.querySelectorAll('path')).toHaveLength(2);
  });
});

describe('the page icon', () => {
  it('is the logo without the inner outline, titled with the name and the monogram', () => {
    const doc = new DOMParser().parseFromString(faviconSvg(), 'image/svg+xml');
    expect(doc.querySelector('title')?.textContent).toBe('Sorvane SV');
    expect(doc.querySelectorAll('rect')).toHaveLength(1);
    expect(doc.querySelector('rect')?.getAttribute('fill')).toBe('#171717');
    render(<LogoMark size={512} />);
    const logoPaths = [...screen.getByRole('img').querySelectorAll('path')].map((p) => p.getAttribute('d'));
    expect([...doc.querySelectorAll('path')].map((p) => p.getAttribute('d'))).toEqual(logoPaths);
  });
});
