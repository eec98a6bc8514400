import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PRODUCT_PAGE } from './offer';

describe('the product page', () => {
  it('is an https address under the second site prefix that the native side accepts, path /sorva/', () => {
    const config = readFileSync(join(import.meta.dirname, '../../shell/config/config.hpp'), 'utf8');
    const prefixes = /kSitePrefixes = \{\s*"([^"]+)",\s*"([^"]+)",?\s*\}/.exec(config);
    expect(prefixes).not.toBeNull();
    expect(PRODUCT_PAGE.startsWith(prefixes![2])).toBe(true);
    const url = new URL(PRODUCT_PAGE);
    expect(url.protocol).toBe('https:');
    expect(url.pathname).toBe('/sorva/');
  });
});
