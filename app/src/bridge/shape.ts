// Small run-time checks of the replies' JSON shapes. Each check is a type guard, and the reply
// types are derived from the checks, so a shape is written down once.

export type Check<T> = (value: unknown) => value is T;
export type Checked<C> = C extends Check<infer T> ? T : never;

export const str: Check<string> = (v): v is string => typeof v === 'string';
export const num: Check<number> = (v): v is number => typeof v === 'number' && Number.isFinite(v);
export const bool: Check<boolean> = (v): v is boolean => typeof v === 'boolean';
// A reply that carries nothing: the native side answers null, the demonstration nothing.
export const nothing: Check<null | undefined> = (v): v is null | undefined => v == null;

export function oneOf<const T extends readonly string[]>(...values: T): Check<T[number]> {
  return (v): v is T[number] => typeof v === 'string' && values.includes(v);
}

export function nullable<T>(check: Check<T>): Check<T | null> {
  return (v): v is T | null => v === null || check(v);
}

export function list<T>(check: Check<T>): Check<T[]> {
  return (v): v is T[] => Array.isArray(v) && v.every(check);
}

export function pair<A, B>(first: Check<A>, second: Check<B>): Check<[A, B]> {
  return (v): v is [A, B] => Array.isArray(v) && v.length === 2 && first(v[0]) && second(v[1]);
}

// An object with at least these keys; other keys are allowed.
export function record<S extends Record<string, Check<unknown>>>(
  shape: S,
): Check<{ [K in keyof S]: Checked<S[K]> }> {
  const keys = Object.keys(shape);
  return (v): v is { [K in keyof S]: Checked<S[K]> } => {
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return false;
    const o = v as Record<string, unknown>;
    return keys.every((k) => shape[k](o[k]));
  };
}
