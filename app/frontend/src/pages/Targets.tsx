import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { PageProps } from './props';
import { Field, FormError, Loading, Picture } from '../components';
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
import type { AgeGroup, Gender, Indicator, IndicatorKind, ReportFormat, Target, TargetExport } from '../lib/types';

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
  return (
    <form class="panel editor" onSubmit={submit} aria-labelledby="target-editor-title" noValidate>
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
function Indicators({ target }: { target: Target }) {
  const { t, lang } = useI18n();
  const [list, setList] = useState<Indicator[] | null>(null);
  const [error, setError] = useState<ErrorWords | null>(null);
  useEffect(() => {
    api.indicators(target.id).then((r) => setList(r.indicators), (e) => setError(errorWords(e)));
  }, [target.id]);
  // Fetched with the session and saved from a blob: a link would go without it.
  const download = async (format: ReportFormat) => {
    try {
      const { blob, fileName } = await fetchBlob(reportUrl(target.id, format, lang));
      saveBlob(blob, fileName ?? `report.${format}`);
      setError(null);
    } catch (e) {
      setError(errorWords(e));
    }
  };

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
        {(['html', 'json', 'csv'] as const).map((format) => (
          <button key={format} type="button" onClick={() => void download(format)}>
            {t(format === 'html' ? 'reportHtml' : format === 'json' ? 'reportJson' : 'reportCsv')}
          </button>
        ))}
      </div>
      <p>{t('reportWhereToFile')}</p>
    </section>
  );
}

function Conversation({ target, onClose }: { target: Target; onClose: () => void }) {
  const { t, lang } = useI18n();
  const [data, setData] = useState<TargetExport | null>(null);
  const [error, setError] = useState<ErrorWords | null>(null);
  useEffect(() => {
    api.exportTarget(target.id).then(setData, (e) => setError(errorWords(e)));
  }, [target.id]);

  const download = () => {
    if (!data) return;
    saveBlob(new Blob([JSON.stringify(data, null, 2)], { type: 'application/json' }), exportFileName(target.name));
  };

  return (
    <section class="panel conversation" aria-labelledby="conversation-title">
      <h2 id="conversation-title">{t('conversationTitle', { name: markInvisible(target.name) })}</h2>
      <div class="actions">
        <button type="button" onClick={download} disabled={!data}>{t('download')}</button>
        <button type="button" onClick={onClose}>{t('close')}</button>
      </div>
      <FormError words={error} />
      {!data && !error && <Loading />}
      {data && data.messages.length === 0 && <p class="hint">{t('noMessages')}</p>}
      {data && data.messages.length > 0 && (
        <ol class="chat">
          {data.messages.map((m) => (
            <li key={m.id} class={`bubble bubble-${m.role}`}>
              <p class="who">{m.role === 'scammer' ? t('theyWrote', { name: markInvisible(target.name) }) : t('pembleReplied')}</p>
              <p class="text">{markInvisible(m.content)}</p>
              <p class="when"><time dateTime={m.created_at}>{formatDateTime(m.created_at, lang)}</time></p>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

export function Targets(props: PageProps) {
  const { state, reload } = props;
  const { t, lang } = useI18n();
  const [editing, setEditing] = useState<Target | 'new' | null>(null);
  const [viewing, setViewing] = useState<Target | null>(null);
  const [notice, setNotice] = useState('');
  const [rowError, setRowError] = useState<{ id: string; words: ErrorWords } | null>(null);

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
    void act(target, () => api.deleteTarget(target.id));
  };

  return (
    <>
      <h1>{t('targetsTitle')}</h1>
      <p role="status" class="notice-line">{notice}</p>
      {editing ? (
        <TargetEditor
          {...props}
          key={editing === 'new' ? 'new' : editing.id}
          target={editing === 'new' ? null : editing}
          onDone={(message) => {
            setEditing(null);
            setNotice(message ?? '');
          }}
        />
      ) : (
        <p class="actions">
          <button type="button" class="primary" onClick={() => setEditing('new')}>{t('addTarget')}</button>
        </p>
      )}
      {viewing && <Indicators key={`indicators-${viewing.id}`} target={viewing} />}
      {viewing && <Conversation key={viewing.id} target={viewing} onClose={() => setViewing(null)} />}
      {state.targets.length === 0 ? (
        <p class="panel hint">{t('noTargets')}</p>
      ) : (
        <div class="table-wrap" role="region" aria-label={t('tableRegion')} tabIndex={0}>
          <table class="targets">
            <thead>
              <tr>
                <th scope="col">{t('colName')}</th>
                <th scope="col">{t('colPersona')}</th>
                <th scope="col">{t('colTactic')}</th>
                <th scope="col">{t('colReplying')}</th>
                <th scope="col">{t('colRoundTrips')}</th>
                <th scope="col">{t('colTimeWasted')}</th>
                <th scope="col">{t('colLastReply')}</th>
                <th scope="col">{t('colStatus')}</th>
                <th scope="col">{t('colActions')}</th>
              </tr>
            </thead>
            <tbody>
              {state.targets.map((target) => {
                const persona = personaRef(state, target.personaSource, target.personaId, lang);
                const personaName = persona.missing ? t('unknownItem', { id: persona.name }) : persona.name;
                return (
                  <Fragment key={target.id}>
                    <tr data-target={target.name} class={target.status === 'ended' ? 'ended' : ''}>
                      <th scope="row">{markInvisible(target.name)}</th>
                      <td>
                        <span class="persona-cell">
                          <Picture src={persona.image} alt="" size={32} />
                          {personaName}
                        </span>
                      </td>
                      <td>{weaponName(state, target.weaponSource, target.weaponId, lang, t)}</td>
                      <td>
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
                      <td class="number">{target.roundTrips}</td>
                      <td>{formatDuration(targetDurationMs(target.firstReplyAt, target.lastReplyAt), lang)}</td>
                      <td>{formatDateTime(target.lastReplyAt, lang)}</td>
                      <td>{target.status === 'ended' ? t('statusEnded') : t('statusActive')}</td>
                      <td class="row-actions">
                        <button type="button" onClick={() => setViewing(target)}>{t('conversation')}</button>
                        <button type="button" onClick={() => setEditing(target)}>{t('edit')}</button>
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
                      </td>
                    </tr>
                    {rowError?.id === target.id && (
                      <tr key={`${target.id}-error`} class="row-error">
                        <td colSpan={9}><FormError words={rowError.words} /></td>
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
