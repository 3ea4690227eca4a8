import { Fragment } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { PageProps } from './props';
import { Field, FormError, Loading, Picture, useFocusOnOpen, useFocusReturn } from '../components';
import { useI18n, type MessageKey } from '../i18n';
import { api, ApiError, fetchBlob, saveBlob } from '../lib/api';
import { baseWeapons, findBasePersona, personaRef, weaponName } from '../lib/catalog';
import { errorField, errorWords, validationWords, type ErrorWords } from '../lib/errors';
import { formatDateTime, formatDuration, markInvisible, targetDurationMs } from '../lib/format';
import {
  buildTargetPayload, choiceValue, exportFileName, parseChoice, targetFormFrom,
  type FieldErrors, type TargetForm,
} from '../lib/forms';
import { groupIndicators, reportUrl } from '../lib/indicators';
import type { AgeGroup, ExportMessage, Gender, Indicator, IndicatorKind, ReportFormat, Target, TargetExport } from '../lib/types';

const AGE_GROUPS: AgeGroup[] = ['20-35', '35-50', '50-65', '65+'];

function emptyForm(state: PageProps['state']): TargetForm {
  const first = state.basePersonas[0];
  return {
    name: '',
    ageGroup: first?.ageGroup ?? '20-35',
    gender: first?.gender ?? 'female',
    persona: first ? choiceValue('base', first.id) : '',
    weapon: choiceValue('base', 'persona-only'),
    replyEnabled: false,
  };
}

// Puts a refusal's words next to the field it concerns, or above the form.
function placeError(error: unknown, settings: PageProps['state']['settings']) {
  if (error instanceof ApiError && error.code === 'validation') {
    const fields = validationWords(error.detail);
    return { fields: fields as FieldErrors, form: { key: 'errValidation' } as ErrorWords };
  }
  const words = errorWords(error, settings);
  const field = errorField(error);
  return field ? { fields: { [field]: words } as FieldErrors, form: null } : { fields: {}, form: words };
}

function TargetEditor(props: PageProps & { target: Target | null; onDone: (message?: string) => void }) {
  const { state, target } = props;
  const { t, lang } = useI18n();
  const [form, setForm] = useState<TargetForm>(() => (target ? targetFormFrom(target) : emptyForm(state)));
  const [errors, setErrors] = useState<FieldErrors>({});
  const [formError, setFormError] = useState<ErrorWords | null>(null);
  const [busy, setBusy] = useState(false);
  const set = <K extends keyof TargetForm>(key: K, value: TargetForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const choosePersona = (value: string) => {
    const choice = parseChoice(value);
    const base = choice?.source === 'base' ? findBasePersona(state, choice.id) : undefined;
    // A built-in persona brings its own age group and gender.
    setForm((f) => ({ ...f, persona: value, ...(base ? { ageGroup: base.ageGroup, gender: base.gender } : {}) }));
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    const built = buildTargetPayload(form);
    setFormError(null);
    if (built.errors) {
      setErrors(built.errors);
      return;
    }
    setErrors({});
    setBusy(true);
    try {
      if (target) await api.updateTarget(target.id, built.payload);
      else await api.createTarget(built.payload);
      await props.reload();
      props.onDone(t('saved'));
    } catch (error) {
      const placed = placeError(error, state.settings);
      setErrors(placed.fields);
      setFormError(placed.form);
      if (error instanceof ApiError && error.code === 'target_not_found') await props.reload();
    } finally {
      setBusy(false);
    }
  };

  const title = target ? t('editTarget', { name: markInvisible(target.name) }) : t('addTarget');
  const weapons = baseWeapons(state, t);
  // The form takes the focus when it opens: its first field.
  const formRef = useRef<HTMLFormElement>(null);
  useFocusOnOpen(formRef);
  return (
    <form class="panel editor" ref={formRef} onSubmit={submit} aria-labelledby="target-editor-title" noValidate>
      <h2 id="target-editor-title">{title}</h2>
      <FormError words={formError} />
      <Field id="target-name" label={t('fieldName')} hint={t('nameHint')} error={errors.name}>
        {(describedBy, invalid) => (
          <input
            id="target-name"
            name="name"
            value={form.name}
            maxLength={200}
            autoComplete="off"
            aria-describedby={describedBy}
            aria-invalid={invalid}
            onInput={(e) => set('name', e.currentTarget.value)}
          />
        )}
      </Field>
      <Field id="target-persona" label={t('fieldPersona')} error={errors.persona ?? errors.personaId}>
        {(describedBy, invalid) => (
          <select
            id="target-persona"
            name="persona"
            value={form.persona}
            aria-describedby={describedBy}
            aria-invalid={invalid}
            onChange={(e) => choosePersona(e.currentTarget.value)}
          >
            <optgroup label={t('builtIn')}>
              {state.basePersonas.map((p) => (
                <option key={p.id} value={choiceValue('base', p.id)}>
                  {p.name[lang]}
                </option>
              ))}
            </optgroup>
            {state.customPersonas.length > 0 && (
              <optgroup label={t('yours')}>
                {state.customPersonas.map((p) => (
                  <option key={p.id} value={choiceValue('custom', p.id)}>
                    {p.name}
                  </option>
                ))}
              </optgroup>
            )}
          </select>
        )}
      </Field>
      <div class="row">
        <Field id="target-age" label={t('fieldAgeGroup')} error={errors.ageGroup}>
          {(describedBy) => (
            <select id="target-age" name="ageGroup" value={form.ageGroup} aria-describedby={describedBy}
              onChange={(e) => set('ageGroup', e.currentTarget.value as AgeGroup)}>
              {AGE_GROUPS.map((g) => (
                <option key={g} value={g}>{t('ageGroupValue', { group: g })}</option>
              ))}
            </select>
          )}
        </Field>
        <Field id="target-gender" label={t('fieldGender')} error={errors.gender}>
          {(describedBy) => (
            <select id="target-gender" name="gender" value={form.gender} aria-describedby={describedBy}
              onChange={(e) => set('gender', e.currentTarget.value as Gender)}>
              <option value="female">{t('female')}</option>
              <option value="male">{t('male')}</option>
            </select>
          )}
        </Field>
      </div>
      <Field id="target-weapon" label={t('fieldTactic')} error={errors.weapon ?? errors.weaponId}>
        {(describedBy, invalid) => (
          <select id="target-weapon" name="weapon" value={form.weapon} aria-describedby={describedBy}
            aria-invalid={invalid} onChange={(e) => set('weapon', e.currentTarget.value)}>
            <optgroup label={t('builtIn')}>
              {weapons.map((w) => (
                <option key={w.id} value={choiceValue('base', w.id)}>{w.name[lang]}</option>
              ))}
            </optgroup>
            {state.customWeapons.length > 0 && (
              <optgroup label={t('yours')}>
                {state.customWeapons.map((w) => (
                  <option key={w.id} value={choiceValue('custom', w.id)}>{w.name}</option>
                ))}
              </optgroup>
            )}
          </select>
        )}
      </Field>
      <div class="field check">
        <input id="target-reply" type="checkbox" checked={form.replyEnabled}
          onChange={(e) => set('replyEnabled', e.currentTarget.checked)} />
        <label for="target-reply">{t('fieldReplyEnabled')}</label>
      </div>
      <div class="actions">
        <button type="submit" class="primary" disabled={busy}>
          {target ? t('save') : t('createTarget')}
        </button>
        <button type="button" onClick={() => props.onDone()}>{t('cancel')}</button>
      </div>
    </form>
  );
}

const KIND_NAMES: Record<IndicatorKind, MessageKey> = {
  web_address: 'kindWebAddress',
  domain: 'kindDomain',
  email: 'kindEmail',
  line_id: 'kindLineId',
  messenger_handle: 'kindMessengerHandle',
  phone: 'kindPhone',
  bank_account: 'kindBankAccount',
  crypto_wallet: 'kindCryptoWallet',
  amount: 'kindAmount',
};

// What the target revealed, and the report to hand to the police.
const REPORT_FILES: [ReportFormat, MessageKey][] = [
  ['html', 'reportHtml'], ['json', 'reportJson'], ['csv', 'reportCsv'],
];

function Indicators({ target }: { target: Target }) {
  const { t, lang } = useI18n();
  const [list, setList] = useState<Indicator[] | null>(null);
  const [error, setError] = useState<ErrorWords | null>(null);
  const [saveError, setSaveError] = useState<ErrorWords | null>(null);
  // Fetched with the session and saved from a blob (a link would go without it), under the name
  // the program gives the file.
  const save = async (format: ReportFormat) => {
    setSaveError(null);
    try {
      const { blob, fileName } = await fetchBlob(reportUrl(target.id, format, lang));
      saveBlob(blob, fileName ?? `report.${format}`);
    } catch (e) {
      setSaveError(errorWords(e));
    }
  };
  useEffect(() => {
    api.indicators(target.id).then((r) => setList(r.indicators), (e) => setError(errorWords(e)));
  }, [target.id]);

  return (
    <section class="panel indicators" aria-labelledby="indicators-title">
      <h2 id="indicators-title">{t('indicatorsTitle', { name: markInvisible(target.name) })}</h2>
      <p class="hint">{t('indicatorsHint')}</p>
      <FormError words={error} />
      {!list && !error && <Loading />}
      {list && list.length === 0 && <p class="hint">{t('noIndicators')}</p>}
      {list && groupIndicators(list).map(([kind, items]) => (
        <Fragment key={kind}>
          <h3>{t(KIND_NAMES[kind])}</h3>
          <ul class="indicator-list">
            {items.map((i) => (
              <li key={`${i.kind}:${i.value}`}>
                <code class="indicator-value">{markInvisible(i.value)}</code>
                {i.raw !== i.value && <p class="hint">{t('indicatorAsWritten', { raw: markInvisible(i.raw) })}</p>}
                <p class="hint">
                  {t('indicatorSeen', {
                    count: i.count,
                    first: formatDateTime(i.firstSeenAt, lang),
                    last: formatDateTime(i.lastSeenAt, lang),
                  })}
                </p>
                {i.source === 'screenshot' && <p class="hint">{t('indicatorFromScreenshot')}</p>}
              </li>
            ))}
          </ul>
        </Fragment>
      ))}
      <h3>{t('downloadReport')}</h3>
      <div class="actions">
        {REPORT_FILES.map(([format, label]) => (
          <button key={format} type="button" onClick={() => void save(format)}>{t(label)}</button>
        ))}
      </div>
      <FormError words={saveError} />
      <p>{t('reportWhereToFile')}</p>
    </section>
  );
}

const REPLY_AUTHORS: Record<string, MessageKey> = {
  model: 'pembleReplied',
  model_approved: 'replyApproved',
  user_edited: 'replyEdited',
};

function whoWrote(m: ExportMessage, name: string, t: ReturnType<typeof useI18n>['t']): string {
  if (m.role === 'scammer') return t('theyWrote', { name: markInvisible(name) });
  return t(REPLY_AUTHORS[m.written_by ?? 'model'] ?? 'pembleReplied');
}

function Conversation({ target, onClose }: { target: Target; onClose: () => void }) {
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

// Where the focus goes back to when a form or a conversation closes: the control that opened it.
type FocusKey = 'add' | `edit:${string}` | `conversation:${string}`;

export function Targets(props: PageProps) {
  const { state, reload } = props;
  const { t, lang } = useI18n();
  const [editing, setEditing] = useState<Target | 'new' | null>(null);
  const [viewing, setViewing] = useState<Target | null>(null);
  const [notice, setNotice] = useState('');
  const [rowError, setRowError] = useState<{ id: string; words: ErrorWords } | null>(null);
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
  const openConversation = (target: Target) => {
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

  const columns = {
    persona: t('colPersona'), tactic: t('colTactic'), replying: t('colReplying'), roundTrips: t('colRoundTrips'),
    timeWasted: t('colTimeWasted'), lastReply: t('colLastReply'), status: t('colStatus'), actions: t('colActions'),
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
                            void act(target, () => api.setReply(target.id, on));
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
                            onClick={() => openConversation(target)}>{t('conversation')}</button>
                          <button type="button" data-focus-key={`edit:${target.id}`}
                            onClick={() => openEditor(target, `edit:${target.id}`)}>{t('edit')}</button>
                          {target.status === 'ended' ? (
                            <button type="button" onClick={() => void act(target, () => api.reviveTarget(target.id))}>
                              {t('reviveTarget')}
                            </button>
                          ) : (
                            <button type="button" onClick={() => void act(target, () => api.endTarget(target.id))}>
                              {t('endTarget')}
                            </button>
                          )}
                          <button type="button" class="danger" onClick={() => remove(target)}>{t('delete')}</button>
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
                          <TargetDetails target={target} onClose={() => closeConversation(target)} />
                        </td>
                      </tr>
                    )}
                  </Fragment>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </>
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
