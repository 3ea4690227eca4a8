import { describe, expect, it } from 'vitest';
import { dispositionFileName } from '../../src/lib/api';
import { initials } from '../../src/components';

describe('dispositionFileName', () => {
  const cases: [string | null, string | null][] = [
    [`attachment; filename="_ __2026-05-01.en.html"; filename*=UTF-8''%E7%8E%8B%20%E5%B0%8F%E6%98%8E_2026-05-01.en.html`, '王 小明_2026-05-01.en.html'],
    ['attachment; filename="plain.csv"', 'plain.csv'],
    ['attachment; filename=bare.json', 'bare.json'],
    [`attachment; filename="fallback.json"; filename*=UTF-8''%E0%A4`, 'fallback.json'],
    ['attachment', null],
    [null, null],
  ];
  it.each(cases)('%s gives %s', (header, name) => {
    expect(dispositionFileName(header)).toBe(name);
  });
});

describe('initials', () => {
  const cases: [string, string][] = [
    ['Aunt May', 'AM'],
    ['  careful   retired nurse ', 'CR'],
    ['王小明', '王'],
    ['😀 Smile', '😀S'],
    ['', '?'],
  ];
  it.each(cases)('%j gives %s', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});
