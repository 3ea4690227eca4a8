import type { Indicator, IndicatorKind, Lang, ReportFormat } from './types';

// The order a report lists the kinds in.
export const INDICATOR_KINDS: readonly IndicatorKind[] = [
  'web_address', 'domain', 'email', 'line_id', 'messenger_handle', 'phone', 'bank_account',
  'crypto_wallet', 'amount',
];

// The kinds that have indicators, in report order, each with its indicators in the order given.
export function groupIndicators(list: readonly Indicator[]): [IndicatorKind, Indicator[]][] {
  return INDICATOR_KINDS.map((kind) => [kind, list.filter((i) => i.kind === kind)] as [IndicatorKind, Indicator[]])
    .filter(([, items]) => items.length > 0);
}

// Where a report file of the target is downloaded; the printable page is in the given language.
export function reportUrl(targetId: string, format: ReportFormat, lang: Lang): string {
  const path = `/api/targets/${encodeURIComponent(targetId)}/report`;
  return format === 'html' ? `${path}?lang=${encodeURIComponent(lang)}` : `${path}?format=${format}`;
}
