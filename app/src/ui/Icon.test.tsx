import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Icon, ICON_NAMES } from './Icon';

describe('Icon', () => {
  it('has the eleven drawings', () => {
    expect(ICON_NAMES).toEqual([
      'home', 'chart', 'bolt', 'book', 'clock', 'gear', 'lock', 'check', 'folder', 'file', 'refresh',
    ]);
  });

  it.each(ICON_NAMES)('draws %s as a line drawing hidden from assistive technology', (name) => {
    const { container } = render(<Icon name={name} />);
    const svg = container.querySelector('svg')!;
    expect(svg).toHaveAttribute('aria-hidden', 'true');
    expect(svg).toHaveAttribute('width', '20');
    expect(svg).toHaveAttribute('viewBox', '0 0 24 24');
    expect(svg).toHaveAttribute('fill', 'none');
    expect(svg).toHaveAttribute('stroke', 'currentColor');
    expect(svg).toHaveAttribute('stroke-width', '2');
    expect(svg).toHaveAttribute('stroke-linecap', 'round');
    expect(svg).toHaveAttribute('stroke-linejoin', 'round');
    expect(svg.children.length).toBeGreaterThan(0);
  });

  it.each([
    ['clock', 'circle[r="9"][cx="12"][cy="12"]'],
    ['gear', 'circle[r="3"]'],
    ['lock', 'rect[x="5"][y="11"][width="14"][height="10"][rx="2"]'],
  ] as const)('draws %s with its shape', (name, selector) => {
    const { container } = render(<Icon name={name} size={15} />);
    expect(container.querySelector(selector)).not.toBeNull();
    expect(container.querySelector('svg')).toHaveAttribute('height', '15');
  });
});
