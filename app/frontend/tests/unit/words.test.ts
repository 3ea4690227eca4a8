import { describe, expect, it } from 'vitest';
import { catalogs, LANGS, translate } from '../../src/i18n';
import { ApiError } from '../../src/lib/api';
import { errorWords, validationWords } from '../../src/lib/errors';
import { statusWords } from '../../src/lib/status';
import type { Settings } from '../../src/lib/types';

const settings = (over: Partial<Settings>): Settings => ({
  aiProvider: 'pemble', openAiApiKey: '', openAiApiKeySet: false, openAiModel: 'gpt-5.5',
  checkIntervalSeconds: 10, replyDelayMinSeconds: 15, replyDelayMaxSeconds: 45,
  idleSecondsBeforeActing: 20, ...over,
});

// Every code the API answers with, as the user must never see it.
const API_CODES = [
  'invalid_target_name', 'duplicate_target_name', 'target_not_found', 'persona_not_found',
  'weapon_not_found', 'custom_persona_rejected', 'persona_review_unavailable', 'custom_item_in_use',
  'duplicate_custom_name', 'custom_item_not_found', 'catalog_kind_not_found',
  'about_content_unavailable', 'monitor_not_configured', 'secret_store_unavailable',
  'token_required', 'host_not_allowed', 'origin_not_allowed', 'unsupported_media_type',
  'method_not_allowed', 'not_found', 'network', 'server_error', 'validation', 'reply_contains_link',
  'draft_not_pending', 'draft_not_found',
];

describe('error words', () => {
  it.each(API_CODES)('%s is said in words in every language', (code) => {
    const words = errorWords(new ApiError(400, code));
    expect(words.key).not.toBe('errUnknown');
    for (const lang of LANGS) {
      const text = translate(lang, words.key, words.values);
      expect(text).not.toContain(code);
      expect(text.length).toBeGreaterThan(3);
    }
  });

  it('says whether a persona review lacked a key or could not reach the model', () => {
    const error = new ApiError(503, 'persona_review_unavailable');
    expect(errorWords(error, settings({ aiProvider: 'openai' })).key).toBe('errReviewNoKey');
    expect(errorWords(error, settings({ aiProvider: 'openai', openAiApiKey: '••••abcd', openAiApiKeySet: true })).key)
      .toBe('errReviewUnreachable');
    expect(errorWords(error, settings({ aiProvider: 'pemble' })).key).toBe('errReviewUnreachable');
  });

  it('tells the missing token in the words of the panel', () => {
    const words = errorWords(new ApiError(401, 'token_required'));
    expect(translate('en', words.key)).toContain('Open this page with “Open management” in Pemble’s panel');
  });

  it('names an unknown code rather than showing nothing', () => {
    expect(translate('en', errorWords(new ApiError(400, 'brand_new')).key, errorWords(new ApiError(400, 'brand_new')).values))
      .toBe('The request failed (brand_new).');
    expect(errorWords(new ApiError(500, 'whatever')).key).toBe('errServer');
  });

  it('puts 422 entries next to their fields, the delay rule next to the longest wait', () => {
    const fields = validationWords([
      { loc: ['body', 'check_interval_seconds'], msg: 'Input should be less than or equal to 3600', type: 'less_than_equal' },
      { loc: ['body', 'name'], msg: 'Field required', type: 'missing' },
      { loc: ['body'], msg: 'Value error, replyDelayMaxSeconds must be greater than or equal to replyDelayMinSeconds', type: 'value_error' },
    ]);
    expect(fields.checkIntervalSeconds?.key).toBe('vInvalid');
    expect(fields.name?.key).toBe('vRequired');
    expect(fields.replyDelayMaxSeconds?.key).toBe('vDelayRange');
  });
});

describe('monitor status words', () => {
  // Every status and message the monitor reports.
  const cases: [string, string, string, string | undefined][] = [
    ['stopped', '', 'Stopped', undefined],
    ['region_blocked', 'region_blocked', 'Monitoring is not available in your region', 'Pemble does not monitor chats in this country or region.'],
    ['permission_required', 'macos_permissions_required', 'System permissions required', 'Allow Pemble Accessibility, Screen & System Audio Recording and Automation in the system settings, then start again.'],
    ['line_window_required', 'line_main_window_not_found', 'Open the LINE main window first', undefined],
    ['ai_credential_required', 'ai_credential_missing', 'Set up an AI key first', 'Enter your OpenAI key in Settings, then start again.'],
    ['ai_credential_required', 'hosted_model_unavailable', 'Set up an AI key first', 'This copy of Pemble has no hosted model: choose your OpenAI account or a compatible server in Settings, then start again.'],
    ['ai_server_required', 'ai_server_not_set', 'Set up the AI server first', 'Enter the AI server’s address and model in Settings, then start again.'],
    ['ai_server_required', 'ai_server_unreachable', 'Set up the AI server first', 'The AI server does not answer. Start it, or check its address in Settings, then start again.'],
    ['display_required', 'no_display', 'No display to work on', 'Pemble is running without a display, so it cannot see LINE. Start Pemble on the desktop where LINE runs.'],
    ['paused_by_user', '', 'Paused: LINE is left alone for now', undefined],
    ['waiting_for_user_idle', '', 'Waiting until you step away from the computer', undefined],
    ['user_took_over', '', 'Let go while you use the computer', undefined],
    ['target_required', 'no_enabled_targets', 'Select at least one target first', 'Switch replying on for at least one active target.'],
    ['monitoring', '', 'Monitoring for new messages', undefined],
    ['waiting', 'no_enabled_targets', 'Waiting for new messages', 'Switch replying on for at least one active target.'],
    ['waiting', 'no_matching_unread', 'Waiting for new messages', 'No unread chat from a target right now.'],
    ['processing', '', 'Processing', undefined],
    ['error', 'unread_scan_failed: screenshot failed', 'Error', 'Pemble could not read LINE’s chat list.'],
    ['error', 'prepare_next_chat_failed', 'Error', 'Pemble could not get LINE’s chat list ready for the next chat.'],
    ['error', 'open_chat_failed', 'Error', 'Pemble could not open the chat.'],
    ['error', 'open_chat_identity_mismatch', 'Error', 'The chat that opened showed another name than the target’s; nothing was sent.'],
    ['error', 'send_failed', 'Error', 'Pemble could not send the reply.'],
    ['error', 'processing_failed: timed out', 'Error', 'Answering this chat failed.'],
    ['not_configured', '', 'Monitoring is not available in this run of Pemble', undefined],
    ['display_scale_unknown', 'display_scale_unknown', 'Cannot tell LINE’s display scale: nothing is clicked', 'Pemble could not tell at what display scale LINE draws its window, so it clicks nothing. Keep LINE’s chat list visible, or set the display scale to 100%, 125%, 150%, 175% or 200%.'],
    ['display_scale_unknown', 'display_scale_mismatch: window 150%, image 100%', 'Cannot tell LINE’s display scale: nothing is clicked', 'Windows and LINE’s screenshot disagree about the display scale, so Pemble clicks nothing. Move LINE back to one screen or restart LINE after changing the scale.'],
  ];
  it.each(cases)('%s / %s', (status, message, statusText, messageText) => {
    const words = statusWords({ status, message });
    expect(translate('en', words.status.key, words.status.values)).toBe(statusText);
    expect(words.message ? translate('en', words.message) : undefined).toBe(messageText);
    for (const lang of LANGS) {
      const all = [words.status.key, ...(words.message ? [words.message] : [])]
        .map((k) => catalogs[lang][k]).join(' ');
      expect(all).not.toMatch(/[a-z]+_[a-z]+/);
    }
  });

  it('keeps the error text of a failed step as a detail', () => {
    expect(statusWords({ status: 'error', message: 'processing_failed: AI request timed out' }).detail)
      .toBe('AI request timed out');
    expect(statusWords({ status: 'error', message: 'open_chat_failed' }).detail).toBeUndefined();
  });
});
