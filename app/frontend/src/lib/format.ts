import type { Lang } from './types';

// "2 hours, 5 minutes" in the user's language; under a minute counts as 0 minutes.
export function formatDuration(ms: number, lang: Lang): string {
  const totalMinutes = Math.max(0, Math.floor(ms / 60000));
  const hours = Math.floor(totalMinutes / 60);
  const minutes = totalMinutes % 60;
  const unit = (value: number, name: 'hour' | 'minute') =>
    new Intl.NumberFormat(lang, { style: 'unit', unit: name, unitDisplay: 'long' }).format(value);
  if (hours === 0) return unit(minutes, 'minute');
  if (minutes === 0) return unit(hours, 'hour');
  return `${unit(hours, 'hour')} ${unit(minutes, 'minute')}`;
}

// The time between a target's first and last reply.
export function targetDurationMs(first: string | null, last: string | null): number {
  if (!first || !last) return 0;
  const span = Date.parse(last) - Date.parse(first);
  return Number.isFinite(span) && span > 0 ? span : 0;
}

export function formatDateTime(iso: string | null, lang: Lang, timeZone?: string): string {
  if (!iso) return '—';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '—';
  return new Intl.DateTimeFormat(lang, {
    dateStyle: 'medium',
    timeStyle: 'short',
    ...(timeZone ? { timeZone } : {}),
  }).format(date);
}

export function formatNumber(value: number, lang: Lang): string {
  return new Intl.NumberFormat(lang).format(value);
}

// Characters that act on the display without showing themselves: format characters (bidirectional
// controls and isolates, zero-width spaces and joiners, invisible operators, the byte-order mark,
// the soft hyphen, tags), controls but tab and line ends, and the blank fillers.
const HIDDEN = /[\p{Cc}\p{Cf}\u034F\u115F\u1160\u180B-\u180F\u2060-\u206F\u3164\uFFA0\u{E0000}-\u{E0FFF}]/u;
const EMOJI = /\p{Extended_Pictographic}/u;

const isHidden = (c: string) => c !== '\t' && c !== '\n' && c !== '\r' && HIDDEN.test(c);
const isEmoji = (c: string | undefined) => c !== undefined && EMOJI.test(c);
// A skin tone or the emoji presentation selector after an emoji.
const isEmojiTrail = (c: string | undefined) => c !== undefined && /[\uFE0F\u{1F3FB}-\u{1F3FF}]/u.test(c);
const isTagLetter = (c: string | undefined) => {
  const cp = c?.codePointAt(0) ?? 0;
  return cp >= 0xe0020 && cp <= 0xe007e;
};

// A joiner between two emoji, as in a family or a rainbow flag.
function joinsEmoji(chars: string[], at: number): boolean {
  if (!isEmoji(chars[at + 1])) return false;
  let before = at - 1;
  while (isEmojiTrail(chars[before])) before -= 1;
  return isEmoji(chars[before]);
}

// The end of the tag letters and cancel tag after a black flag at `at` (England's flag), or `at`.
function flagTagsEnd(chars: string[], at: number): number {
  let end = at + 1;
  while (isTagLetter(chars[end])) end += 1;
  return end > at + 1 && chars[end] === '\u{E007F}' ? end : at;
}

// Text written by others as it is to be shown: every character that would act on the display
// without showing itself becomes a visible mark such as "⟨U+202E⟩", so that an override cannot
// turn digits or a file name round and zero-width characters cannot hide in an address. Emoji made
// with joiners or tags stay whole. For showing only: what is stored and sent stays as written.
export function markInvisible(text: string): string {
  if (!HIDDEN.test(text)) return text;
  const chars = Array.from(text);
  let out = '';
  let skipTo = 0;
  chars.forEach((c, i) => {
    if (i < skipTo) return;
    if (c === '\u{1F3F4}') {
      const end = flagTagsEnd(chars, i);
      out += chars.slice(i, end + 1).join('');
      skipTo = end + 1;
    } else if (!isHidden(c) || (c === '\u200D' && joinsEmoji(chars, i))) {
      out += c;
    } else {
      out += `⟨U+${(c.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}⟩`;
    }
  });
  return out;
}
