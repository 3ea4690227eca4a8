import { useEffect, useState } from 'preact/hooks';
import { FormError, Loading } from '../../components';
import { useI18n, type MessageKey } from '../../i18n';
import { api, fetchBlob, saveBlob } from '../../lib/api';
import { errorWords, type ErrorWords } from '../../lib/errors';
import { formatDateTime, markInvisible } from '../../lib/format';
import { exportFileName } from '../../lib/forms';
import type { ExportMessage, ReplyAuthor, Target, TargetExport } from '../../lib/types';

const REPLY_AUTHORS: Record<ReplyAuthor, MessageKey> = {
  model: 'pembleReplied',
  model_approved: 'replyApproved',
  user_edited: 'replyEdited',
};

function whoWrote(m: ExportMessage, name: string, t: ReturnType<typeof useI18n>['t']): string {
  if (m.role === 'scammer') return t('theyWrote', { name: markInvisible(name) });
  return t(REPLY_AUTHORS[m.written_by ?? 'model'] ?? 'pembleReplied');
}

// What was written with the target, and its download as the API exports it.
export function Conversation({ target, onClose }: { target: Target; onClose: () => void }) {
  const { t, lang } = useI18n();
  const [data, setData] = useState<TargetExport | null>(null);
  const [error, setError] = useState<ErrorWords | null>(null);
  useEffect(() => {
    api.exportTarget(target.id).then(setData, (e) => setError(errorWords(e)));
  }, [target.id]);

  const download = async () => {
    setError(null);
    try {
      const { blob, fileName } = await fetchBlob(`/api/targets/${encodeURIComponent(target.id)}/export`);
      saveBlob(blob, fileName ?? exportFileName(target.name));
    } catch (e) {
      setError(errorWords(e));
    }
  };

  return (
    <section class="panel conversation" aria-labelledby={`conversation-title-${target.id}`}>
      <h2 id={`conversation-title-${target.id}`} tabIndex={-1}>{t('conversationTitle', { name: markInvisible(target.name) })}</h2>
      <div class="actions">
        <button type="button" onClick={() => void download()} disabled={!data}>{t('download')}</button>
        <button type="button" onClick={onClose}>{t('close')}</button>
      </div>
      <FormError words={error} />
      {!data && !error && <Loading />}
      {data && data.messages.length === 0 && <p class="hint">{t('noMessages')}</p>}
      {data && data.messages.length > 0 && (
        <ol class="chat">
          {data.messages.map((m) => (
            <li key={m.id} class={`bubble bubble-${m.role}`}>
              <p class="who">{whoWrote(m, target.name, t)}</p>
              <p class="text">{markInvisible(m.content)}</p>
              <p class="when"><time dateTime={m.created_at}>{formatDateTime(m.created_at, lang)}</time></p>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
