// The management API's objects, as the server sends them. The unions of words (statuses, modes,
// kinds, sources, roles) are the server's vocabularies word for word: a test of the server's
// compares each with the table the server spells its values from.

export type Lang = 'zh-TW' | 'en' | 'ja';
export type Localized = Record<Lang, string>;
export type AgeGroup = '20-35' | '35-50' | '50-65' | '65+';
export type Gender = 'female' | 'male';
export type Source = 'base' | 'custom';
export type Kind = 'persona' | 'weapon';
export type TargetStatus = 'active' | 'ended';
export type MessageRole = 'scammer' | 'assistant';

export interface Target {
  id: string;
  name: string;
  ageGroup: AgeGroup;
  gender: Gender;
  personaId: string;
  personaSource: Source;
  weaponId: string;
  weaponSource: Source;
  replyEnabled: boolean;
  status: TargetStatus;
  roundTrips: number;
  firstReplyAt: string | null;
  lastReplyAt: string | null;
  endedAt: string | null;
}

export interface CustomItem {
  id: string;
  name: string;
  text: string;
  imageDataUrl: string | null;
  sourceBaseId: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface BasePersona {
  id: string;
  ageGroup: AgeGroup;
  gender: Gender;
  name: Localized;
  content: Localized;
  image: string;
}

export interface BaseWeapon {
  id: string;
  name: Localized;
  text: Localized;
}

export type ProviderId = 'pemble' | 'openai' | 'compatible';

// One way to reach the reply model, as this build offers it: the settings it takes.
export interface ProviderRow {
  id: ProviderId;
  fields: ('baseUrl' | 'apiKey' | 'model')[];
  keyRequired: boolean;
}

export interface Settings {
  aiProvider: ProviderId;
  openAiApiKey: string; // the mask: "" when no key is stored
  openAiApiKeySet?: boolean;
  openAiModel: string;
  checkIntervalSeconds: number;
  replyDelayMinSeconds: number;
  replyDelayMaxSeconds: number;
  // "auto": replies go out on their own; "review": each waits as a draft for the user.
  replyMode?: ReplyMode;
  draftExpiryMinutes?: number;
  // Seconds without the user's input before Pemble drives LINE (0: at once).
  idleSecondsBeforeActing?: number;
  // An OpenAI-compatible server: its base URL, its key's mask ("" when none) and its model.
  compatibleBaseUrl?: string;
  compatibleApiKey?: string;
  compatibleApiKeySet?: boolean;
  compatibleModel?: string;
}

export type ReplyMode = 'auto' | 'review';

export interface WholeState {
  version: number;
  monitoringEnabled: boolean;
  settings: Settings;
  // The rows the settings page offers (absent from an older program: the hosted model and OpenAI).
  providers?: ProviderRow[];
  basePersonas: BasePersona[];
  baseWeapons?: BaseWeapon[];
  targets: Target[];
  customPersonas: CustomItem[];
  customWeapons: CustomItem[];
}

export interface Dashboard {
  targetCount: number;
  totalRoundTrips: number;
  totalDurationMs: number;
  endedCount: number;
}

export type MonitorStatus =
  | 'stopped' | 'monitoring' | 'waiting' | 'processing'
  | 'permission_required' | 'line_window_required' | 'target_required' | 'ai_credential_required'
  | 'ai_server_required' | 'display_required' | 'region_blocked'
  | 'paused_by_user' | 'waiting_for_user_idle' | 'user_took_over'
  | 'display_scale_unknown' | 'error' | 'not_configured';

export interface MonitorSnapshot {
  enabled: boolean;
  testMode: boolean;
  status: MonitorStatus;
  message?: string;
  currentTarget?: string | null;
  aiTimeoutAlert?: boolean;
  selectedTargetCount?: number;
  // A target's latest failure, kept until that target is answered or monitoring stops.
  lastFailure?: { target: string; message: string; at: string } | null;
  paused?: boolean;
  // When the pause ends, while one holds.
  pausedUntil?: string | null;
}

export interface UpdateResult {
  checked: boolean;
  updateAvailable: boolean;
  latestVersion?: string;
  downloads?: Record<string, string>;
}

export interface ExportMessage {
  id: number;
  target_id: string;
  role: MessageRole;
  content: string;
  created_at: string;
  // Who wrote a reply (null for incoming messages; absent from exports of older versions).
  written_by?: ReplyAuthor | null;
}

export type ReplyAuthor = 'model' | 'model_approved' | 'user_edited';

export type DraftStatus = 'pending' | 'approved' | 'sent' | 'discarded' | 'expired' | 'replaced' | 'failed';

// A reply kept for the user's review, as GET /api/drafts lists it.
export interface Draft {
  id: number;
  targetId: string;
  targetName: string | null;
  status: DraftStatus;
  incomingSummary: string;
  proposedReply: string;
  approvedReply: string | null;
  failure: string | null;
  hasScreenshot: boolean;
  createdAt: string;
  updatedAt: string;
  // Pending drafts only: the target's latest messages, oldest first.
  recentMessages?: { role: MessageRole; content: string; createdAt: string }[];
}

export interface DraftList {
  pendingCount: number;
  drafts: Draft[];
}

export interface ExportDraft {
  id: number;
  target_id: string;
  status: DraftStatus;
  incoming_summary: string;
  proposed_reply: string;
  approved_reply: string | null;
  failure: string | null;
  created_at: string;
  updated_at: string;
}

export interface TargetExport {
  target: Target;
  messages: ExportMessage[];
  drafts?: ExportDraft[];
}

export type IndicatorKind =
  | 'web_address' | 'domain' | 'email' | 'line_id' | 'messenger_handle' | 'phone'
  | 'bank_account' | 'crypto_wallet' | 'amount';

// Something a target revealed, as GET /api/targets/{id}/indicators lists it.
export type IndicatorSource = 'message' | 'screenshot';

export interface Indicator {
  kind: IndicatorKind;
  value: string;
  raw: string;
  source: IndicatorSource;
  count: number;
  firstSeenAt: string;
  lastSeenAt: string;
  firstMessageId: number | null;
  lastMessageId: number | null;
}

export interface IndicatorList {
  targetId: string;
  indicators: Indicator[];
}

export type ReportFormat = 'html' | 'json' | 'csv';

export interface ValidationEntry {
  loc: (string | number)[];
  msg: string;
  type: string;
}
