import type { MessageKey } from '../i18n/en';
import type { BasePersona, BaseWeapon, CustomItem, Lang, Source, WholeState } from './types';

// The built-in tactics' ids; their names come from the whole-state object when the server sends
// "baseWeapons", otherwise from the front end's own words.
const BUILT_IN_TACTICS: { id: string; name: MessageKey }[] = [
  { id: 'persona-only', name: 'tacticPersonaOnly' },
  { id: 'one-step-at-a-time', name: 'tacticOneStep' },
  { id: 'ask-someone-first', name: 'tacticAskSomeone' },
  { id: 'constantly-interrupted', name: 'tacticInterrupted' },
];

export function baseWeapons(state: WholeState, t: (key: MessageKey) => string): BaseWeapon[] {
  if (state.baseWeapons?.length) return state.baseWeapons;
  return BUILT_IN_TACTICS.map(({ id, name }) => {
    const text = t(name);
    return { id, name: { 'zh-TW': text, en: text, ja: text }, text: { 'zh-TW': '', en: '', ja: '' } };
  });
}

export interface ItemRef {
  name: string;
  image: string | null; // a same-origin path or a safe data URL
  missing: boolean;
}

export function personaRef(
  state: WholeState, source: Source, id: string, lang: Lang,
): ItemRef {
  if (source === 'base') {
    const persona = state.basePersonas.find((p) => p.id === id);
    return persona
      ? { name: persona.name[lang], image: persona.image, missing: false }
      : { name: id, image: null, missing: true };
  }
  const custom = state.customPersonas.find((p) => p.id === id);
  return custom
    ? { name: custom.name, image: custom.imageDataUrl, missing: false }
    : { name: id, image: null, missing: true };
}

export function weaponName(
  state: WholeState, source: Source, id: string, lang: Lang, t: (key: MessageKey) => string,
): string {
  if (source === 'base') return baseWeapons(state, t).find((w) => w.id === id)?.name[lang] ?? id;
  return state.customWeapons.find((w) => w.id === id)?.name ?? id;
}

export function findBasePersona(state: WholeState, id: string | null): BasePersona | undefined {
  return id ? state.basePersonas.find((p) => p.id === id) : undefined;
}

export function customItems(state: WholeState, kind: 'persona' | 'weapon'): CustomItem[] {
  return kind === 'persona' ? state.customPersonas : state.customWeapons;
}
