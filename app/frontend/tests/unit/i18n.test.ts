import { describe, expect, it } from 'vitest';
import { catalogs, LANGS, pickLanguage, translate } from '../../src/i18n';
import { en } from '../../src/i18n/en';

const slots = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('catalogs', () => {
  it('every language has every English key, none empty, with the same slots', () => {
    for (const lang of LANGS) {
      const catalog = catalogs[lang];
      expect(Object.keys(catalog).sort(), lang).toEqual(Object.keys(en).sort());
      for (const [key, text] of Object.entries(catalog)) {
        expect(text.trim(), `${lang} ${key}`).not.toBe('');
        expect(slots(text), `${lang} ${key}`).toEqual(slots(en[key as keyof typeof en]));
      }
    }
  });

  it('speaks to the user as 你 and calls a target 對象 in Traditional Chinese', () => {
    for (const [key, text] of Object.entries(catalogs['zh-TW'])) {
      expect(text, key).not.toMatch(/[您]|目標/);
    }
  });

  it('fills slots and leaves unknown ones as written', () => {
    expect(translate('en', 'currentTarget', { name: '王小明' })).toBe('Now answering: 王小明');
    expect(translate('zh-TW', 'currentTarget', { name: 'Amy Chen' })).toBe('正在回覆：Amy Chen');
    expect(translate('ja', 'currentTarget')).toBe('返信中：{name}');
  });
});

describe('pickLanguage', () => {
  const cases: [string[], string][] = [
    [['zh-TW', 'en'], 'zh-TW'],
    [['zh-Hant-HK'], 'zh-TW'],
    [['zh-CN'], 'zh-TW'],
    [['ja-JP', 'en-US'], 'ja'],
    [['fr-FR', 'ja'], 'ja'],
    [['en-GB'], 'en'],
    [['de-DE'], 'en'],
    [[], 'en'],
  ];
  it.each(cases)('%j gives %s', (preferred, expected) => {
    expect(pickLanguage(preferred)).toBe(expected);
  });
});
