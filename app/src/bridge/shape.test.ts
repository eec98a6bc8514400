import { describe, expect, it } from 'vitest';
import { list, nullable, num, oneOf, pair, record, str } from './shape';

describe('shape checks', () => {
  const item = record({ id: str, age: nullable(num), kind: oneOf('a', 'b'), tags: list(str) });
  it.each([
    [{ id: 'x', age: null, kind: 'a', tags: [] }, true],
    [{ id: 'x', age: 3, kind: 'b', tags: ['t'], extra: true }, true],
    [{ id: 'x', kind: 'a', tags: [] }, false], // a missing key is not null
    [{ id: 'x', age: NaN, kind: 'a', tags: [] }, false],
    [{ id: 'x', age: 1, kind: 'c', tags: [] }, false],
    [{ id: 'x', age: 1, kind: 'a', tags: [1] }, false],
    [{ id: 1, age: 1, kind: 'a', tags: [] }, false],
    [[], false],
    [null, false],
    ['{}', false],
  ])('record %j: %s', (value, ok) => {
    expect(item(value)).toBe(ok);
  });

  it.each([
    [['/p', 'erro'], true],
    [['/p'], false],
    [['/p', 'erro', 'mais'], false],
    [['/p', 1], false],
  ])('pair %j: %s', (value, ok) => {
    expect(pair(str, str)(value)).toBe(ok);
  });
});
