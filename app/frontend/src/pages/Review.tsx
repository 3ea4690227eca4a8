import { useState } from 'preact/hooks';
import { useI18n } from '../i18n';
import type { MessageKey } from '../i18n/en';
import { api, ApiError, draftScreenshotPath } from '../lib/api';
import { ApiImage } from '../components';
import { errorWords, type ErrorWords } from '../lib/errors';
import { formatDateTime, markInvisible } from '../lib/format';
import type { Draft, DraftList, DraftStatus, WholeState } from '../lib/types';

// The longest reply the API takes.
export const MAX_REPLY_CHARACTERS = 2000;

const STATUS_WORDS: Record<Exclude<DraftStatus, 'pending'>, MessageKey> = {
  approved: 'draftStatusApproved',
  sent: 'draftStatusSent',
  discarded: 'draftStatusDiscarded',
  expired: 'draftStatusExpired',
  replaced: 'draftStatusReplaced',
  failed: 'draftStatusFailed',
};

// What an approval sends: nothing when the proposal is kept as it is, otherwise the edited text;
// or the words of what is wrong with the edit.
export function approvalText(draft: Draft, edited: string): { text?: string; error?: ErrorWords } {
  const text = edited.trim();
  if (text === '') return { error: { key: 'vRequired' } };
  if (Array.from(text).length > MAX_REPLY_CHARACTERS) {
    return { error: { key: 'vTooLong', values: { max: String(MAX_REPLY_CHARACTERS) } } };
  }
  return text === draft.proposedReply.trim() ? {} : { text };
}

function PendingDraft({ draft, onDone }: { draft: Draft; onDone: () => Promise<void> }) {
  const { t, lang } = useI18n();
  const [text, setText] = useState(draft.proposedReply);
  const [error, setError] = useState<ErrorWords | null>(null);
  const [busy, setBusy] = useState(false);
  const [pictureFailed, setPictureFailed] = useState(false);
  const name = markInvisible(draft.targetName ?? draft.targetId);
  const id = `draft-${draft.id}`;

  const act = async (action: 'approve' | 'discard') => {
    setError(null);
    let body: { text?: string } = {};
    if (action === 'approve') {
      const checked = approvalText(draft, text);
      if (checked.error) {
        setError(checked.error);
        return;
      }
      body = checked;
    }
    setBusy(true);
    try {
      if (action === 'approve') await api.approveDraft(draft.id, body.text);
      else await api.discardDraft(draft.id);
      await onDone();
    } catch (failure) {
      setError(errorWords(failure));
      // Someone (or the clock) got there first: show the list as it is now.
      if (failure instanceof ApiError && failure.status !== 422) await onDone();
    } finally {
      setBusy(false);
    }
  };

  return (
    <article class="panel draft" aria-labelledby={`${id}-title`} data-draft-id={draft.id}>
      <h2 id={`${id}-title`}>{t('reviewFrom', { name })}</h2>
      <p class="hint">{t('reviewWritten', { time: formatDateTime(draft.createdAt, lang) })}</p>
      <div class="draft-body">
        {draft.hasScreenshot && !pictureFailed ? (
          <ApiImage className="draft-screenshot" path={draftScreenshotPath(draft.id)} alt={t('reviewScreenshot', { name })}
            onError={() => setPictureFailed(true)} />
        ) : (
          <p class="hint">{t('reviewNoScreenshot')}</p>
        )}
        <div class="draft-text">
          {!!draft.recentMessages?.length && (
            <section aria-labelledby={`${id}-recent`}>
              <h3 id={`${id}-recent`}>{t('reviewRecent')}</h3>
              <ol class="chat">
                {draft.recentMessages.map((m, i) => (
                  <li key={i} class={`bubble bubble-${m.role}`}>
                    <span class="who">{m.role === 'scammer' ? t('theyWrote', { name }) : t('pembleReplied')}</span>
                    <p>{markInvisible(m.content)}</p>
                  </li>
                ))}
              </ol>
            </section>
          )}
          <h3>{t('reviewSummary', { name })}</h3>
          <p class="text draft-summary">{markInvisible(draft.incomingSummary)}</p>
          <div class={`field${error ? ' field-invalid' : ''}`}>
            <label for={`${id}-reply`}>{t('reviewReply')}</label>
            <textarea id={`${id}-reply`} name="reply" rows={4} value={text}
              aria-describedby={`${id}-hint${error ? ` ${id}-error` : ''}`} aria-invalid={!!error}
              onInput={(e) => {
                setText(e.currentTarget.value);
                setError(null);
              }} />
            <p class="hint" id={`${id}-hint`}>{t('reviewReplyHint')}</p>
            {error && (
              <p class="field-error" id={`${id}-error`} role="alert">
                {t(error.key, error.values)}
              </p>
            )}
          </div>
          <div class="actions">
            <button type="button" class="primary" disabled={busy} onClick={() => void act('approve')}>
              {t('approve')}
            </button>
            <button type="button" class="danger" disabled={busy} onClick={() => void act('discard')}>
              {t('discard')}
            </button>
          </div>
        </div>
      </div>
    </article>
  );
}

export function Review({ state, drafts, refresh }: {
  state: WholeState;
  drafts: DraftList | null;
  refresh: () => Promise<void>;
}) {
  const { t, lang } = useI18n();
  if (!drafts) return <p class="loading" role="status">{t('loading')}</p>;
  const pending = drafts.drafts.filter((d) => d.status === 'pending');
  const others = drafts.drafts.filter((d) => d.status !== 'pending');
  const reviewing = state.settings.replyMode === 'review';

  return (
    <>
      <h1>{t('reviewTitle')}</h1>
      {!reviewing && <p class="alert">{t('reviewModeOff')}</p>}
      {pending.length === 0 ? (
        <p class="panel hint" role="status">{t('reviewEmpty')}</p>
      ) : (
        pending.map((draft) => <PendingDraft key={draft.id} draft={draft} onDone={refresh} />)
      )}
      {others.length > 0 && (
        <section class="panel" aria-labelledby="draft-history">
          <h2 id="draft-history">{t('reviewHistory')}</h2>
          <ul class="draft-history">
            {others.map((d) => (
              <li key={d.id} data-draft-id={d.id} data-status={d.status}>
                <strong>{markInvisible(d.targetName ?? d.targetId)}</strong>{' '}
                <span class="hint">{formatDateTime(d.updatedAt, lang)}</span>{' '}
                <span class={`draft-status draft-status-${d.status}`}>
                  {t(STATUS_WORDS[d.status as Exclude<DraftStatus, 'pending'>] ?? 'draftStatusFailed')}
                </span>
                <p class="text">{markInvisible(d.approvedReply ?? d.proposedReply)}</p>
              </li>
            ))}
          </ul>
        </section>
      )}
    </>
  );
}
