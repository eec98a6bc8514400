import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ClassPill } from './ClassPill';

describe('ClassPill', () => {
  it.each([
    ['regenerable', 'pill reg', 'Regenerável', false],
    ['recoverable', 'pill rec', 'Recuperável', false],
    ['irreplaceable', 'pill irr', 'Insubstituível', true],
  ] as const)('labels %s', (cls, className, label, locked) => {
    const { container } = render(<ClassPill cls={cls} />);
    const pill = container.firstElementChild!;
    expect(pill).toHaveClass(className, { exact: true });
    expect(pill).toHaveTextContent(label);
    const icon = pill.querySelector('svg');
    if (locked) {
      expect(icon).toHaveAttribute('width', '12');
      expect(pill.firstChild).toBe(icon); // the lock comes before the label
    } else {
      expect(icon).toBeNull();
    }
  });
});
