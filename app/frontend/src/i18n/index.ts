import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Lang } from '../lib/types';
import { en, type Catalog, type MessageKey } from './en';
import { ja } from './ja';
import { zhTW } from './zh-TW';

export type { MessageKey } from './en';

export const LANGS: readonly Lang[] = ['zh-TW', 'en', 'ja'];
export const LANG_NAMES: Record<Lang, string> = { 'zh-TW': '繁體中文', en: 'English', ja: '日本語' };
export const catalogs: Record<Lang, Catalog> = { 'zh-TW': zhTW, en, ja };

const STORAGE_KEY = 'pemble.language';

// Fills "{name}" slots; a slot without a value stays as written.
export function translate(
  lang: Lang, key: MessageKey, values: Record<string, string | number> = {},
): string {
  return catalogs[lang][key].replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  );
}

// The first of the browser's languages that Pemble speaks; Chinese of any region reads the
// Traditional catalog, anything else falls back to English.
export function pickLanguage(preferred: readonly string[]): Lang {
  for (const tag of preferred) {
    const lower = tag.toLowerCase();
    if (lower.startsWith('zh')) return 'zh-TW';
    if (lower.startsWith('ja')) return 'ja';
    if (lower.startsWith('en')) return 'en';
  }
  return 'en';
}

export function initialLanguage(): Lang {
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    if (stored && (LANGS as readonly string[]).includes(stored)) return stored as Lang;
  } catch {
    // storage switched off: fall through to the browser's languages
  }
  const preferred = navigator.languages?.length ? navigator.languages : [navigator.language];
  return pickLanguage(preferred);
}

export function storeLanguage(lang: Lang): void {
  try {
    localStorage.setItem(STORAGE_KEY, lang);
  } catch {
    // the choice lasts for this page only
  }
}

export type Translator = (key: MessageKey, values?: Record<string, string | number>) => string;

export interface I18n {
  lang: Lang;
  t: Translator;
}

export const I18nContext = createContext<I18n>({
  lang: 'en',
  t: (key, values) => translate('en', key, values),
});

export function useI18n(): I18n {
  return useContext(I18nContext);
}
