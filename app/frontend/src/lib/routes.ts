// The pages the address's hash can name (#/targets …), in the order the navigation lists them.
import type { MessageKey } from '../i18n/en';

export const PAGES = [
  { path: 'overview', label: 'navOverview' },
  { path: 'review', label: 'navReview' },
  { path: 'targets', label: 'navTargets' },
  { path: 'personas', label: 'navPersonas' },
  { path: 'tactics', label: 'navTactics' },
  { path: 'settings', label: 'navSettings' },
  { path: 'about', label: 'navAbout' },
] as const satisfies readonly { path: string; label: MessageKey }[];

export type PagePath = (typeof PAGES)[number]['path'];

// The page the hash names; an unknown or empty hash is the overview.
export function pageFromHash(hash: string): PagePath {
  const name = hash.replace(/^#\/?/, '').split('/')[0] ?? '';
  return PAGES.find((p) => p.path === name)?.path ?? 'overview';
}

export function pageLabel(path: PagePath): MessageKey {
  return PAGES.find((p) => p.path === path)?.label ?? 'navOverview';
}
