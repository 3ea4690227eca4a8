import type { MessageKey } from '../i18n/en';
import { ApiError } from './api';
import type { Settings, ValidationEntry } from './types';

const CODE_WORDS: Record<string, MessageKey> = {
  invalid_target_name: 'errInvalidTargetName',
  duplicate_target_name: 'errDuplicateTargetName',
  target_not_found: 'errTargetNotFound',
  persona_not_found: 'errPersonaNotFound',
  weapon_not_found: 'errWeaponNotFound',
  custom_persona_rejected: 'errPersonaRejected',
  custom_item_in_use: 'errItemInUse',
  duplicate_custom_name: 'errDuplicateCustomName',
  custom_item_not_found: 'errItemNotFound',
  catalog_kind_not_found: 'errKindNotFound',
  about_content_unavailable: 'errAboutUnavailable',
  monitor_not_configured: 'errMonitorNotConfigured',
  secret_store_unavailable: 'errSecretStore',
  token_required: 'tokenBody',
  host_not_allowed: 'errWrongAddress',
  origin_not_allowed: 'errWrongAddress',
  unsupported_media_type: 'errRefused',
  method_not_allowed: 'errRefused',
  network: 'errNetwork',
  server_error: 'errServer',
  validation: 'errValidation',
  not_found: 'errNotFound',
  reply_contains_link: 'errReplyContainsLink',
  draft_not_pending: 'errDraftNotPending',
  draft_not_found: 'errDraftNotFound',
};

export interface ErrorWords {
  key: MessageKey;
  values?: Record<string, string>;
}

// What to tell the user about a failed request. A persona review that could not reach a verdict is
// told apart by the settings: no key for the user's own account, or a model out of reach.
export function errorWords(error: unknown, settings?: Settings | null): ErrorWords {
  if (!(error instanceof ApiError)) return { key: 'errServer' };
  if (error.code === 'persona_review_unavailable') {
    const noKey =
      settings?.aiProvider === 'openai' &&
      !(settings.openAiApiKeySet ?? settings.openAiApiKey !== '');
    return { key: noKey ? 'errReviewNoKey' : 'errReviewUnreachable' };
  }
  const key = CODE_WORDS[error.code];
  if (key) return { key };
  if (error.status >= 500) return { key: 'errServer' };
  return { key: 'errUnknown', values: { code: error.code } };
}

// The field a refusal concerns, so that its words stand next to it ("" for the whole form).
const CODE_FIELDS: Record<string, string> = {
  invalid_target_name: 'name',
  duplicate_target_name: 'name',
  persona_not_found: 'persona',
  weapon_not_found: 'weapon',
  custom_persona_rejected: 'text',
  duplicate_custom_name: 'name',
  secret_store_unavailable: 'openAiApiKey',
  reply_contains_link: 'text',
};

export function errorField(error: unknown): string {
  return error instanceof ApiError ? (CODE_FIELDS[error.code] ?? '') : '';
}

// Where a refusal's words stand: those of a 422 next to each field it names, with a line above the
// form; those of a refusal that concerns one field next to it; any other above the form.
export function placeError(
  error: unknown,
  settings?: Settings | null,
): { fields: Record<string, ErrorWords>; form: ErrorWords | null } {
  if (error instanceof ApiError && error.code === 'validation') {
    return { fields: validationWords(error.detail), form: { key: 'errValidation' } };
  }
  const words = errorWords(error, settings);
  const field = errorField(error);
  return field ? { fields: { [field]: words }, form: null } : { fields: {}, form: words };
}

// Words for each field named by a 422 answer's "detail": the entry's last key in camelCase ("" for
// rules over the whole body, such as the delay range).
export function validationWords(detail: ValidationEntry[]): Record<string, ErrorWords> {
  const out: Record<string, ErrorWords> = {};
  for (const entry of detail) {
    const last = entry.loc.length > 1 ? entry.loc[entry.loc.length - 1] : '';
    const field = typeof last === 'string' ? camelCase(last) : '';
    if (out[field]) continue;
    if (field === '' && /replyDelayMaxSeconds/.test(entry.msg)) {
      out.replyDelayMaxSeconds = { key: 'vDelayRange' };
      continue;
    }
    out[field] = { key: wordsForType(entry.type) };
  }
  return out;
}

function wordsForType(type: string): MessageKey {
  if (type === 'missing' || type === 'string_too_short') return 'vRequired';
  if (type === 'literal_error') return 'vChoose';
  return 'vInvalid';
}

function camelCase(name: string): string {
  const wire: Record<string, string> = { openai_api_key: 'openAiApiKey', openai_model: 'openAiModel' };
  return wire[name] ?? name.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
}
