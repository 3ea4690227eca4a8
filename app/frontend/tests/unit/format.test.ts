import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { formatDateTime, formatDuration, markInvisible, targetDurationMs } from '../../src/lib/format';

describe('durations', () => {
  const cases: [number, string, string, string][] = [
    [0, '0 minutes', '0 分鐘', '0 分'],
    [59_000, '0 minutes', '0 分鐘', '0 分'],
    [60_000, '1 minute', '1 分鐘', '1 分'],
    [2 * 3600_000, '2 hours', '2 小時', '2 時間'],
    [(2 * 60 + 5) * 60_000, '2 hours 5 minutes', '2 小時 5 分鐘', '2 時間 5 分'],
    [-5000, '0 minutes', '0 分鐘', '0 分'],
  ];
  it.each(cases)('%d ms', (ms, en, zh, ja) => {
    expect(formatDuration(ms, 'en')).toBe(en);
    expect(formatDuration(ms, 'zh-TW')).toBe(zh);
    expect(formatDuration(ms, 'ja')).toBe(ja);
  });

  it('measures a target from its first to its last reply', () => {
    expect(targetDurationMs('2026-01-01T10:00:00.000000+00:00', '2026-01-01T11:30:00.000000+00:00')).toBe(5_400_000);
    expect(targetDurationMs(null, '2026-01-01T11:30:00+00:00')).toBe(0);
    expect(targetDurationMs('garbage', '2026-01-01T11:30:00+00:00')).toBe(0);
  });
});

describe('dates', () => {
  it('reads the API time stamps and writes them in the language', () => {
    const at = '2026-03-04T05:06:07.123456+00:00';
    // ICU versions differ in the kind of space they put before "AM".
    const plain = (text: string) => text.replace(/\s/g, ' ');
    expect(plain(formatDateTime(at, 'en', 'UTC'))).toBe('Mar 4, 2026, 5:06 AM');
    expect(plain(formatDateTime(at, 'ja', 'UTC'))).toBe('2026/03/04 5:06');
    expect(formatDateTime(at, 'zh-TW', 'UTC')).toContain('2026年3月4日');
    expect(formatDateTime(null, 'en')).toBe('—');
  });
});

// The same table holds the program's own marking (the report and the panel) to the same rule.
describe('characters that act without showing', () => {
  const cases = JSON.parse(
    readFileSync(new URL('../../../../tests/fixtures/invisible_marks/cases.json', import.meta.url), 'utf8'),
  ) as { case: string; text: string; shown: string }[];
  it.each(cases)('$case', ({ text, shown }) => {
    expect(markInvisible(text)).toBe(shown);
  });
});
