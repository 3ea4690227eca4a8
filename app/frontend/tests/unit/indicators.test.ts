import { describe, expect, it } from 'vitest';
import { groupIndicators, reportUrl } from '../../src/lib/indicators';
import type { Indicator } from '../../src/lib/types';

const indicator = (kind: Indicator['kind'], value: string): Indicator => ({
  kind, value, raw: value, source: 'message', count: 1,
  firstSeenAt: '2026-05-01T08:00:00+00:00', lastSeenAt: '2026-05-01T08:00:00+00:00',
  firstMessageId: 1, lastMessageId: 1,
});

describe('indicators', () => {
  it('groups by kind in report order, keeping the order within a kind and leaving out empty kinds', () => {
    const groups = groupIndicators([
      indicator('amount', 'TWD 50000'),
      indicator('phone', '+886912345678'),
      indicator('web_address', 'https://evil.example/pay'),
      indicator('phone', '+81312345678'),
    ]);
    expect(groups.map(([kind, items]) => [kind, items.map((i) => i.value)])).toEqual([
      ['web_address', ['https://evil.example/pay']],
      ['phone', ['+886912345678', '+81312345678']],
      ['amount', ['TWD 50000']],
    ]);
  });

  it('asks for the printable report in the page language and the data files without one', () => {
    expect(reportUrl('target-1', 'html', 'zh-TW')).toBe('/api/targets/target-1/report?lang=zh-TW');
    expect(reportUrl('a/b c', 'csv', 'ja')).toBe('/api/targets/a%2Fb%20c/report?format=csv');
    expect(reportUrl('target-1', 'json', 'en')).toBe('/api/targets/target-1/report?format=json');
  });
});
