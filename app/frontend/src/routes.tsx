// The pages the address's hash can name (#/targets …), in the order the navigation lists them: each
// with its name in the navigation and the page the shell draws for it.
import type { VNode } from 'preact';
import type { MessageKey } from './i18n/en';
import type { DraftList } from './lib/types';
import { About } from './pages/About';
import { CatalogPage } from './pages/Catalog';
import { Overview } from './pages/Overview';
import type { PageProps } from './pages/props';
import { Review } from './pages/Review';
import { SettingsPage } from './pages/Settings';
import { Targets } from './pages/targets/Targets';

// What the shell holds once the whole state is loaded, for the page to take what it needs.
export interface Shell extends PageProps {
  drafts: DraftList | null;
  refreshDrafts: () => Promise<void>;
}

export interface Route {
  path: string;
  label: MessageKey;
  view: (shell: Shell) => VNode;
  // A count shown beside the label while it is above zero, and its words for assistive technology.
  badge?: { count: (drafts: DraftList | null) => number; words: MessageKey };
}

export const ROUTES: readonly Route[] = [
  { path: 'overview', label: 'navOverview', view: ({ state, reload }) => <Overview state={state} reload={reload} /> },
  {
    path: 'review',
    label: 'navReview',
    view: ({ state, drafts, refreshDrafts }) => <Review state={state} drafts={drafts} refresh={refreshDrafts} />,
    badge: { count: (drafts) => drafts?.pendingCount ?? 0, words: 'reviewBadge' },
  },
  { path: 'targets', label: 'navTargets', view: ({ state, reload }) => <Targets state={state} reload={reload} /> },
  {
    path: 'personas',
    label: 'navPersonas',
    view: ({ state, reload }) => <CatalogPage kind="persona" state={state} reload={reload} />,
  },
  {
    path: 'tactics',
    label: 'navTactics',
    view: ({ state, reload }) => <CatalogPage kind="weapon" state={state} reload={reload} />,
  },
  { path: 'settings', label: 'navSettings', view: ({ state, reload }) => <SettingsPage state={state} reload={reload} /> },
  { path: 'about', label: 'navAbout', view: () => <About /> },
];

// The route the hash names; an unknown or empty hash is the overview.
export function routeFromHash(hash: string): Route {
  const name = hash.replace(/^#\/?/, '').split('/')[0] ?? '';
  return ROUTES.find((r) => r.path === name) ?? ROUTES[0]!;
}
