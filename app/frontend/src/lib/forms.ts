import type { ErrorWords } from './errors';
import type { AgeGroup, CustomItem, Gender, ReplyMode, Settings, Source, Target } from './types';

export type FieldErrors = Record<string, ErrorWords>;
export type Built<T> = { payload: T; errors?: undefined } | { payload?: undefined; errors: FieldErrors };

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

function length(text: string): number {
  return Array.from(text).length;
}

// "base:<id>" or "custom:<id>" in a select's value.
export function choiceValue(source: Source, id: string): string {
  return `${source}:${id}`;
}

export function parseChoice(value: string): { source: Source; id: string } | null {
  const colon = value.indexOf(':');
  if (colon < 0) return null;
  const source = value.slice(0, colon);
  const id = value.slice(colon + 1);
  if ((source !== 'base' && source !== 'custom') || !id) return null;
  return { source, id };
}

export interface TargetForm {
  name: string;
  ageGroup: AgeGroup;
  gender: Gender;
  persona: string;
  weapon: string;
  replyEnabled: boolean;
}

export function targetFormFrom(target: Target): TargetForm {
  return {
    name: target.name,
    ageGroup: target.ageGroup,
    gender: target.gender,
    persona: choiceValue(target.personaSource, target.personaId),
    weapon: choiceValue(target.weaponSource, target.weaponId),
    replyEnabled: target.replyEnabled,
  };
}

// The name as LINE shows it: any script, spaces inside, not blank, no control characters.
export function targetNameError(name: string): ErrorWords | null {
  if (name.trim() === '') return { key: 'vRequired' };
  if (length(name) > 200) return { key: 'vTooLong', values: { max: '200' } };
  if (CONTROL.test(name)) return { key: 'errInvalidTargetName' };
  return null;
}

export function buildTargetPayload(form: TargetForm): Built<Record<string, unknown>> {
  const errors: FieldErrors = {};
  const nameError = targetNameError(form.name);
  if (nameError) errors.name = nameError;
  const persona = parseChoice(form.persona);
  if (!persona) errors.persona = { key: 'vChoose' };
  const weapon = parseChoice(form.weapon);
  if (!weapon) errors.weapon = { key: 'vChoose' };
  if (!persona || !weapon || Object.keys(errors).length) return { errors };
  return {
    payload: {
      name: form.name.trim(),
      ageGroup: form.ageGroup,
      gender: form.gender,
      personaId: persona.id,
      personaSource: persona.source,
      weaponId: weapon.id,
      weaponSource: weapon.source,
      replyEnabled: form.replyEnabled,
    },
  };
}

export type KeyAction = 'keep' | 'replace' | 'clear';

export interface SettingsForm {
  aiProvider: Settings['aiProvider'];
  mask: string;
  keyAction: KeyAction;
  newKey: string;
  openAiModel: string;
  compatibleBaseUrl: string;
  compatibleMask: string;
  compatibleKeyAction: KeyAction;
  compatibleNewKey: string;
  compatibleModel: string;
  checkIntervalSeconds: string;
  replyDelayMinSeconds: string;
  replyDelayMaxSeconds: string;
  replyMode: ReplyMode;
  draftExpiryMinutes: string;
  idleSecondsBeforeActing: string;
}

// How long a reply may wait for review: a minute to a week.
export const MAX_DRAFT_EXPIRY_MINUTES = 7 * 24 * 60;

export function settingsFormFrom(settings: Settings): SettingsForm {
  return {
    aiProvider: settings.aiProvider,
    mask: settings.openAiApiKey,
    keyAction: 'keep',
    newKey: '',
    openAiModel: settings.openAiModel,
    compatibleBaseUrl: settings.compatibleBaseUrl ?? '',
    compatibleMask: settings.compatibleApiKey ?? '',
    compatibleKeyAction: 'keep',
    compatibleNewKey: '',
    compatibleModel: settings.compatibleModel ?? '',
    checkIntervalSeconds: String(settings.checkIntervalSeconds),
    replyDelayMinSeconds: String(settings.replyDelayMinSeconds),
    replyDelayMaxSeconds: String(settings.replyDelayMaxSeconds),
    replyMode: settings.replyMode ?? 'auto',
    draftExpiryMinutes: String(settings.draftExpiryMinutes ?? 30),
    idleSecondsBeforeActing: String(settings.idleSecondsBeforeActing ?? 20),
  };
}

function wholeNumber(text: string, min: number, max: number): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const value = Number(text);
  return value >= min && value <= max ? value : null;
}

// The stored key is never sent back: keeping it sends the mask that stands for it, clearing sends
// the empty text, replacing sends the new key.
function keyToSend(mask: string, action: KeyAction, newKey: string): string {
  return action === 'replace' ? newKey.trim() : action === 'clear' ? '' : mask;
}

// Only the chosen provider's own settings are checked; the others are sent back as they are.
export function buildSettingsPayload(form: SettingsForm): Built<Record<string, unknown>> {
  const errors: FieldErrors = {};
  const range = (min: number, max: number): ErrorWords => ({
    key: 'vNumberRange',
    values: { min: String(min), max: String(max) },
  });
  const interval = wholeNumber(form.checkIntervalSeconds, 1, 3600);
  if (interval === null) errors.checkIntervalSeconds = range(1, 3600);
  const min = wholeNumber(form.replyDelayMinSeconds, 0, 3600);
  if (min === null) errors.replyDelayMinSeconds = range(0, 3600);
  const max = wholeNumber(form.replyDelayMaxSeconds, 0, 3600);
  if (max === null) errors.replyDelayMaxSeconds = range(0, 3600);
  if (min !== null && max !== null && max < min) errors.replyDelayMaxSeconds = { key: 'vDelayRange' };
  const expiry = wholeNumber(form.draftExpiryMinutes, 1, MAX_DRAFT_EXPIRY_MINUTES);
  if (expiry === null) errors.draftExpiryMinutes = range(1, MAX_DRAFT_EXPIRY_MINUTES);
  const idle = wholeNumber(form.idleSecondsBeforeActing, 0, 3600);
  if (idle === null) errors.idleSecondsBeforeActing = range(0, 3600);
  if (form.aiProvider === 'openai') {
    if (form.openAiModel.trim() === '') errors.openAiModel = { key: 'vRequired' };
    if (form.keyAction === 'replace' && form.newKey.trim() === '') errors.openAiApiKey = { key: 'vRequired' };
  }
  if (form.aiProvider === 'compatible') {
    const url = form.compatibleBaseUrl.trim();
    if (url === '') errors.compatibleBaseUrl = { key: 'vRequired' };
    else if (!/^https?:\/\/[^/\s]+/i.test(url)) errors.compatibleBaseUrl = { key: 'vServerUrl' };
    if (form.compatibleModel.trim() === '') errors.compatibleModel = { key: 'vRequired' };
    if (form.compatibleKeyAction === 'replace' && form.compatibleNewKey.trim() === '') {
      errors.compatibleApiKey = { key: 'vRequired' };
    }
  }
  if (
    Object.keys(errors).length || interval === null || min === null || max === null || expiry === null ||
    idle === null
  ) {
    return { errors };
  }
  return {
    payload: {
      aiProvider: form.aiProvider,
      openAiApiKey: keyToSend(form.mask, form.keyAction, form.newKey),
      // The API needs a model for the OpenAI account even while another row is chosen.
      openAiModel: form.openAiModel.trim() || 'gpt-5.5',
      compatibleBaseUrl: form.compatibleBaseUrl.trim(),
      compatibleApiKey: keyToSend(form.compatibleMask, form.compatibleKeyAction, form.compatibleNewKey),
      compatibleModel: form.compatibleModel.trim(),
      checkIntervalSeconds: interval,
      replyDelayMinSeconds: min,
      replyDelayMaxSeconds: max,
      replyMode: form.replyMode,
      draftExpiryMinutes: expiry,
      idleSecondsBeforeActing: idle,
    },
  };
}

export interface CustomForm {
  name: string;
  text: string;
  imageDataUrl: string | null;
  sourceBaseId: string | null;
}

export function customFormFrom(item: CustomItem): CustomForm {
  return {
    name: item.name,
    text: item.text,
    imageDataUrl: item.imageDataUrl,
    sourceBaseId: item.sourceBaseId,
  };
}

// The only picture addresses Pemble ever shows: inline PNG, JPEG or WebP data.
export const SAFE_IMAGE_URL = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/;

export function safeImageUrl(url: string | null | undefined): string | null {
  return url && SAFE_IMAGE_URL.test(url) ? url : null;
}

export function buildCustomPayload(form: CustomForm): Built<Record<string, unknown>> {
  const errors: FieldErrors = {};
  const name = form.name.trim();
  const text = form.text.trim();
  if (name === '') errors.name = { key: 'vRequired' };
  else if (length(name) > 120) errors.name = { key: 'vTooLong', values: { max: '120' } };
  if (text === '') errors.text = { key: 'vRequired' };
  else if (length(text) > 12000) errors.text = { key: 'vTooLong', values: { max: '12000' } };
  if (form.imageDataUrl !== null && !safeImageUrl(form.imageDataUrl)) {
    errors.imageDataUrl = { key: 'vPicture' };
  }
  if (Object.keys(errors).length) return { errors };
  return {
    payload: {
      name,
      text,
      imageDataUrl: form.imageDataUrl,
      sourceBaseId: form.sourceBaseId,
    },
  };
}

// A safe file name for a target's export: its name with characters that file systems refuse
// replaced, never empty.
export function exportFileName(name: string): string {
  // Format characters too: an override in a saved file's name would show "gnp.exe" turned round.
  const cleaned = name.replace(/[\\/:*?"<>|\p{Cc}\p{Cf}]+/gu, '_').trim().replace(/^\.+/, '');
  return `${cleaned || 'target'}.json`;
}
