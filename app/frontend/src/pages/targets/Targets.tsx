import { useRef, useState } from 'preact/hooks';
import type { PageProps } from '../props';
import { useFocusReturn } from '../../components';
import { useI18n } from '../../i18n';
import { api, ApiError } from '../../lib/api';
import { errorWords } from '../../lib/errors';
import { markInvisible } from '../../lib/format';
import type { Target } from '../../lib/types';
import { TargetEditor } from './TargetEditor';
import { TargetTable, type RowError } from './TargetTable';

// Where the focus goes back to when a form or a conversation closes: the control that opened it.
type FocusKey = 'add' | `edit:${string}` | `conversation:${string}`;

// The targets with what each has cost the scammer, their editor, and under a target's row its
// conversation and what it revealed.
export function Targets(props: PageProps) {
  const { state, reload } = props;
  const { t } = useI18n();
  const [editing, setEditing] = useState<Target | 'new' | null>(null);
  const [viewing, setViewing] = useState<Target | null>(null);
  const [notice, setNotice] = useState('');
  const [rowError, setRowError] = useState<RowError | null>(null);
  const setReturnFocus = useFocusReturn();
  const opened = useRef<FocusKey | null>(null);

  const openEditor = (what: Target | 'new', from: FocusKey) => {
    opened.current = from;
    setEditing(what);
  };
  const closeEditor = (message?: string) => {
    setEditing(null);
    setNotice(message ?? '');
    setReturnFocus(opened.current ?? 'add');
  };
  const toggleConversation = (target: Target) => {
    setViewing(viewing?.id === target.id ? null : target);
  };
  const closeConversation = (target: Target) => {
    setViewing(null);
    setReturnFocus(`conversation:${target.id}`);
  };

  const act = async (target: Target, action: () => Promise<unknown>) => {
    setRowError(null);
    setNotice('');
    try {
      await action();
      await reload();
    } catch (error) {
      setRowError({ id: target.id, words: errorWords(error, state.settings) });
      if (error instanceof ApiError && error.code === 'target_not_found') await reload();
    }
  };

  const remove = (target: Target) => {
    if (!window.confirm(t('confirmDeleteTarget', { name: markInvisible(target.name) }))) return;
    if (viewing?.id === target.id) setViewing(null);
    void act(target, () => api.deleteTarget(target.id)).then(() => setReturnFocus('add'));
  };

  return (
    <>
      <h1 tabIndex={-1}>{t('targetsTitle')}</h1>
      <p role="status" class="notice-line">{notice}</p>
      {editing ? (
        <TargetEditor
          {...props}
          key={editing === 'new' ? 'new' : editing.id}
          target={editing === 'new' ? null : editing}
          onDone={closeEditor}
        />
      ) : (
        <p class="actions">
          <button type="button" class="primary" data-focus-key="add" onClick={() => openEditor('new', 'add')}>
            {t('addTarget')}
          </button>
        </p>
      )}
      {state.targets.length === 0 ? (
        <p class="panel hint">{t('noTargets')}</p>
      ) : (
        <TargetTable
          state={state}
          viewing={viewing}
          rowError={rowError}
          onRow={{
            act,
            edit: (target) => openEditor(target, `edit:${target.id}`),
            toggleConversation,
            closeConversation,
            remove,
          }}
        />
      )}
    </>
  );
}
