import type { MessageKey } from '../i18n/en';
import type { MonitorStatus } from './types';

const STATUS_WORDS: Record<MonitorStatus, MessageKey> = {
  stopped: 'statusStopped',
  monitoring: 'statusMonitoring',
  waiting: 'statusWaiting',
  processing: 'statusProcessing',
  permission_required: 'statusPermissionRequired',
  line_window_required: 'statusLineWindowRequired',
  target_required: 'statusTargetRequired',
  ai_credential_required: 'statusAiCredentialRequired',
  ai_server_required: 'statusAiServerRequired',
  display_required: 'statusDisplayRequired',
  paused_by_user: 'statusPausedByUser',
  waiting_for_user_idle: 'statusWaitingForUserIdle',
  user_took_over: 'statusUserTookOver',
  display_scale_unknown: 'statusDisplayScaleUnknown',
  error: 'statusError',
  region_blocked: 'statusRegionBlocked',
  not_configured: 'statusNotConfigured',
};

const MESSAGE_WORDS: Record<string, MessageKey> = {
  region_blocked: 'msgRegionBlocked',
  macos_permissions_required: 'msgPermissionsRequired',
  line_main_window_not_found: 'msgLineWindowMissing',
  no_enabled_targets: 'msgNoEnabledTargets',
  ai_credential_missing: 'msgAiCredentialMissing',
  hosted_model_unavailable: 'msgHostedModelUnavailable',
  ai_server_not_set: 'msgAiServerNotSet',
  ai_server_unreachable: 'msgAiServerUnreachable',
  no_display: 'msgNoDisplay',
  no_matching_unread: 'msgNoMatchingUnread',
  prepare_next_chat_failed: 'msgPrepareNextChatFailed',
  open_chat_failed: 'msgOpenChatFailed',
  open_chat_identity_mismatch: 'msgOpenChatIdentityMismatch',
  send_failed: 'msgSendFailed',
  display_scale_unknown: 'msgDisplayScaleUnknown',
};

// Messages that carry the underlying error's own text after their code.
const PREFIXED_WORDS: Record<string, MessageKey> = {
  'unread_scan_failed: ': 'msgUnreadScanFailed',
  'processing_failed: ': 'msgProcessingFailed',
  'display_scale_mismatch: ': 'msgDisplayScaleMismatch',
};

export interface StatusWords {
  status: { key: MessageKey; values?: Record<string, string> };
  message?: MessageKey;
  detail?: string; // the technical text after a prefixed message, shown as "Details: ..."
}

// A status of a program newer than this page is none of ours.
function isMonitorStatus(status: string): status is MonitorStatus {
  return Object.hasOwn(STATUS_WORDS, status);
}

export function statusWords(snapshot: { status: string; message?: string | undefined }): StatusWords {
  const statusKey = isMonitorStatus(snapshot.status) ? STATUS_WORDS[snapshot.status] : undefined;
  const out: StatusWords = {
    status: statusKey ? { key: statusKey } : { key: 'statusUnknown', values: { code: snapshot.status } },
  };
  const message = snapshot.message ?? '';
  if (!message) return out;
  // The refusal's words already say the same as the status's.
  if (snapshot.status === 'line_window_required' && message === 'line_main_window_not_found') return out;
  const key = MESSAGE_WORDS[message];
  if (key) {
    out.message = key;
    return out;
  }
  for (const [prefix, prefixedKey] of Object.entries(PREFIXED_WORDS)) {
    if (message.startsWith(prefix) || message === prefix.trimEnd().replace(/:$/, '')) {
      out.message = prefixedKey;
      const detail = message.slice(prefix.length).trim();
      if (detail) out.detail = detail;
      return out;
    }
  }
  out.detail = message;
  return out;
}
