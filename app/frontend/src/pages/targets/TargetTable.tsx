import { Fragment } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { FormError, Picture } from '../../components';
import { useI18n } from '../../i18n';
import { api } from '../../lib/api';
import { personaRef, weaponName } from '../../lib/catalog';
import type { ErrorWords } from '../../lib/errors';
import { formatDateTime, formatDuration, markInvisible, targetDurationMs } from '../../lib/format';
import type { Target, WholeState } from '../../lib/types';
import { Conversation } from './Conversation';
import { Indicators } from './Indicators';

// A refusal's words, shown under the row of the target it concerns.
export interface RowError {
  id: string;
  words: ErrorWords;
}

// What a row's controls ask of the page.
export interface RowHandlers {
  // Runs a change of the target and shows the targets anew; a refusal's words go under its row.
  act: (target: Target, action: () => Promise<unknown>) => Promise<void>;
  edit: (target: Target) => void;
  toggleConversation: (target: Target) => void;
  closeConversation: (target: Target) => void;
  remove: (target: Target) => void;
}

// The targets, a row each with its figures and controls; under a row its refusal's words, and the
// conversation with what the target revealed while it is open (`viewing`).
export function TargetTable({ state, viewing, rowError, onRow }: {
  state: WholeState;
  viewing: Target | null;
  rowError: RowError | null;
  onRow: RowHandlers;
}) {
  const { t, lang } = useI18n();
  const columns = {
    persona: t('colPersona'), tactic: t('colTactic'), replying: t('colReplying'), roundTrips: t('colRoundTrips'),
    timeWasted: t('colTimeWasted'), lastReply: t('colLastReply'), status: t('colStatus'), actions: t('colActions'),
  };
  return (
    <div class="table-wrap" role="region" aria-label={t('tableRegion')} tabIndex={0}>
      <table class="targets">
        <thead>
          <tr>
            <th scope="col">{t('colName')}</th>
            <th scope="col">{columns.persona}</th>
            <th scope="col">{columns.tactic}</th>
            <th scope="col">{columns.replying}</th>
            <th scope="col">{columns.roundTrips}</th>
            <th scope="col">{columns.timeWasted}</th>
            <th scope="col">{columns.lastReply}</th>
            <th scope="col">{columns.status}</th>
            <th scope="col">{columns.actions}</th>
          </tr>
        </thead>
        <tbody>
          {state.targets.map((target) => {
            const persona = personaRef(state, target.personaSource, target.personaId, lang);
            const personaName = persona.missing ? t('unknownItem', { id: persona.name }) : persona.name;
            const open = viewing?.id === target.id;
            return (
              <Fragment key={target.id}>
                <tr data-target={target.name} class={target.status === 'ended' ? 'ended' : ''}>
                  <th scope="row">{markInvisible(target.name)}</th>
                  <td data-label={columns.persona} class="wide">
                    <span class="persona-cell">
                      <Picture src={persona.image} alt="" name={personaName} size={32} />
                      {personaName}
                    </span>
                  </td>
                  <td data-label={columns.tactic}>{weaponName(state, target.weaponSource, target.weaponId, lang, t)}</td>
                  <td data-label={columns.replying}>
                    <input
                      type="checkbox"
                      class="switch"
                      checked={target.replyEnabled}
                      aria-label={t('replyTo', { name: markInvisible(target.name) })}
                      onChange={(e) => {
                        const on = e.currentTarget.checked;
                        void onRow.act(target, () => api.setReply(target.id, on));
                      }}
                    />
                  </td>
                  <td data-label={columns.roundTrips} class="number">{target.roundTrips}</td>
                  <td data-label={columns.timeWasted}>{formatDuration(targetDurationMs(target.firstReplyAt, target.lastReplyAt), lang)}</td>
                  <td data-label={columns.lastReply}>{formatDateTime(target.lastReplyAt, lang)}</td>
                  <td data-label={columns.status}>{target.status === 'ended' ? t('statusEnded') : t('statusActive')}</td>
                  <td data-label={columns.actions} class="wide">
                    <div class="row-actions">
                      <button type="button" data-focus-key={`conversation:${target.id}`} aria-expanded={open}
                        aria-controls={open ? `details-${target.id}` : undefined}
                        onClick={() => onRow.toggleConversation(target)}>{t('conversation')}</button>
                      <button type="button" data-focus-key={`edit:${target.id}`}
                        onClick={() => onRow.edit(target)}>{t('edit')}</button>
                      {target.status === 'ended' ? (
                        <button type="button" onClick={() => void onRow.act(target, () => api.reviveTarget(target.id))}>
                          {t('reviveTarget')}
                        </button>
                      ) : (
                        <button type="button" onClick={() => void onRow.act(target, () => api.endTarget(target.id))}>
                          {t('endTarget')}
                        </button>
                      )}
                      <button type="button" class="danger" onClick={() => onRow.remove(target)}>{t('delete')}</button>
                    </div>
                  </td>
                </tr>
                {rowError?.id === target.id && (
                  <tr key={`${target.id}-error`} class="row-error">
                    <td colSpan={9}><FormError words={rowError.words} /></td>
                  </tr>
                )}
                {open && (
                  <tr key={`${target.id}-details`} class="details-row">
                    <td colSpan={9}>
                      <TargetDetails target={target} onClose={() => onRow.closeConversation(target)} />
                    </td>
                  </tr>
                )}
              </Fragment>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

// The conversation and what the target revealed, opened under the target's row; it takes the
// focus (its heading) when it opens.
function TargetDetails({ target, onClose }: { target: Target; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const heading = box.current?.querySelector<HTMLElement>('.conversation h2');
    heading?.focus();
    heading?.scrollIntoView({ block: 'nearest' });
  }, [target.id]);
  return (
    <div class="target-details" id={`details-${target.id}`} ref={box}
      onKeyDown={(e) => { if (e.key === 'Escape') onClose(); }}>
      <Conversation key={target.id} target={target} onClose={onClose} />
      <Indicators key={`indicators-${target.id}`} target={target} />
    </div>
  );
}
