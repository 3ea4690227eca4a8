import { useState } from 'preact/hooks';
import type { PageProps } from './props';
import { Field, FormError } from '../components';
import { useI18n } from '../i18n';
import { api } from '../lib/api';
import type { ErrorWords } from '../lib/errors';
import {
  buildSettingsPayload, MAX_DRAFT_EXPIRY_MINUTES, settingsFormFrom, type KeyAction, type SettingsForm,
} from '../lib/forms';
import { useFormSubmit } from '../lib/submit';
import type { MessageKey } from '../i18n/en';
import type { ProviderId, ProviderRow } from '../lib/types';

// What an older program, which sends no provider rows, offers.
const OLDER_PROVIDERS: ProviderRow[] = [
  { id: 'pemble', fields: [], keyRequired: true },
  { id: 'openai', fields: ['apiKey', 'model'], keyRequired: true },
];

const PROVIDER_LABELS: Record<ProviderId, MessageKey> = {
  pemble: 'providerPemble',
  openai: 'providerOpenai',
  compatible: 'providerCompatible',
};

// One stored key: its state, and set / replace / clear / keep. Nothing is ever shown of it but the
// mask's last four characters.
function KeyFields(props: {
  id: string;
  name: string;
  legend: string;
  newLabel: string;
  hint: string;
  mask: string;
  action: KeyAction;
  newKey: string;
  error?: ErrorWords;
  onChange: (action: KeyAction, newKey: string) => void;
}) {
  const { t } = useI18n();
  const { mask, action, newKey, error, onChange } = props;
  const keySet = mask !== '';
  return (
    <fieldset class="key">
      <legend>{props.legend}</legend>
      <p class="key-state" data-key-state={keySet ? 'set' : 'unset'}>
        {keySet ? t('keySet', { mask }) : t('keyNotSet')}
      </p>
      {action === 'clear' && <p class="alert">{t('keyWillClear')}</p>}
      {(action === 'replace' || !keySet) && (
        <Field id={props.id} label={props.newLabel} hint={props.hint} error={error}>
          {(describedBy, invalid) => (
            <input id={props.id} name={props.name} type="password" autoComplete="off" spellcheck={false}
              value={newKey} aria-describedby={describedBy} aria-invalid={invalid}
              onInput={(e) => {
                const value = e.currentTarget.value;
                onChange(value || keySet ? 'replace' : 'keep', value);
              }} />
          )}
        </Field>
      )}
      {keySet && action !== 'replace' && error && <p class="field-error">{t(error.key, error.values)}</p>}
      {keySet && (
        <div class="actions">
          {action !== 'replace' && (
            <button type="button" onClick={() => onChange('replace', newKey)}>{t('keyReplace')}</button>
          )}
          {action !== 'clear' && (
            <button type="button" class="danger" onClick={() => onChange('clear', '')}>{t('keyClear')}</button>
          )}
          {action !== 'keep' && <button type="button" onClick={() => onChange('keep', '')}>{t('keyKeep')}</button>}
        </div>
      )}
    </fieldset>
  );
}

export function SettingsPage({ state, reload }: PageProps) {
  const { t } = useI18n();
  const [form, setForm] = useState<SettingsForm>(() => settingsFormFrom(state.settings));
  const [notice, setNotice] = useState('');
  const set = <K extends keyof SettingsForm>(key: K, value: SettingsForm[K]) => {
    setNotice('');
    setForm((f) => ({ ...f, [key]: value }));
  };
  // What the user typed stays in the form when it is refused.
  const { errors, formError, busy, submit } = useFormSubmit({
    build: () => buildSettingsPayload(form),
    send: async (payload) => {
      const saved = await api.saveSettings(payload);
      setForm(settingsFormFrom(saved));
      setNotice(t('saved'));
      await reload();
    },
    settings: state.settings,
    onStart: () => setNotice(''),
  });
  const providers = state.providers ?? OLDER_PROVIDERS;
  const chosen = providers.find((row) => row.id === form.aiProvider);
  const takes = (field: ProviderRow['fields'][number]) => chosen?.fields.includes(field) ?? false;
  const textField = (
    id: 'compatibleBaseUrl' | 'compatibleModel' | 'openAiModel', domId: string, label: string, hint?: string,
    type = 'text',
  ) => (
    <Field id={domId} label={label} hint={hint} error={errors[id]}>
      {(describedBy, invalid) => (
        <input id={domId} name={id} type={type} value={form[id]} autoComplete="off" spellcheck={false}
          aria-describedby={describedBy} aria-invalid={invalid}
          onInput={(e) => set(id, e.currentTarget.value)} />
      )}
    </Field>
  );

  const numberField = (
    id:
      | 'checkIntervalSeconds'
      | 'replyDelayMinSeconds'
      | 'replyDelayMaxSeconds'
      | 'draftExpiryMinutes'
      | 'idleSecondsBeforeActing',
    label: string,
    min: number,
    hint?: string,
    max = 3600,
  ) => (
    <Field id={`settings-${id}`} label={label} hint={hint} error={errors[id]}>
      {(describedBy, invalid) => (
        <input id={`settings-${id}`} name={id} type="number" inputMode="numeric" min={min} max={max} step={1}
          value={form[id]} aria-describedby={describedBy} aria-invalid={invalid}
          onInput={(e) => set(id, e.currentTarget.value)} />
      )}
    </Field>
  );

  return (
    <>
      <h1>{t('settingsTitle')}</h1>
      <form class="panel editor" onSubmit={submit} noValidate aria-labelledby="settings-title">
        <h2 id="settings-title" class="visually-hidden">{t('settingsTitle')}</h2>
        <FormError words={formError} />
        <fieldset>
          <legend>{t('fieldProvider')}</legend>
          {providers.map((row) => (
            <div class="field check" key={row.id}>
              <input id={`provider-${row.id}`} type="radio" name="aiProvider" value={row.id}
                checked={form.aiProvider === row.id} onChange={() => set('aiProvider', row.id)} />
              <label for={`provider-${row.id}`}>{t(PROVIDER_LABELS[row.id])}</label>
            </div>
          ))}
          {chosen && chosen.fields.length === 0 && <p class="hint" data-provider-note>{t('providerHostedNote')}</p>}
        </fieldset>
        {form.aiProvider === 'openai' && takes('apiKey') && (
          <KeyFields id="settings-key" name="openAiApiKey" legend={t('fieldKey')} newLabel={t('keyNew')}
            hint={t('keyStoredSafely')} mask={form.mask} action={form.keyAction} newKey={form.newKey}
            error={errors.openAiApiKey}
            onChange={(keyAction, newKey) => { setNotice(''); setForm((f) => ({ ...f, keyAction, newKey })); }} />
        )}
        {form.aiProvider === 'openai' && takes('model') && textField('openAiModel', 'settings-model', t('fieldModel'))}
        {form.aiProvider === 'compatible' && takes('baseUrl') &&
          textField('compatibleBaseUrl', 'settings-server-url', t('fieldServerUrl'), t('serverUrlHint'), 'url')}
        {form.aiProvider === 'compatible' && takes('apiKey') && (
          <KeyFields id="settings-compatible-key" name="compatibleApiKey" legend={t('fieldServerKey')}
            newLabel={t('keyNewServer')} hint={t('serverKeyHint')} mask={form.compatibleMask}
            action={form.compatibleKeyAction} newKey={form.compatibleNewKey} error={errors.compatibleApiKey}
            onChange={(compatibleKeyAction, compatibleNewKey) => {
              setNotice('');
              setForm((f) => ({ ...f, compatibleKeyAction, compatibleNewKey }));
            }} />
        )}
        {form.aiProvider === 'compatible' && takes('model') && textField('compatibleModel', 'settings-server-model', t('fieldServerModel'))}
        {numberField('checkIntervalSeconds', t('fieldInterval'), 1, t('intervalHint'))}
        <fieldset>
          <legend>{t('delayLegend')}</legend>
          <p class="hint">{t('delayHint')}</p>
          <div class="row">
            {numberField('replyDelayMinSeconds', t('fieldDelayMin'), 0)}
            {numberField('replyDelayMaxSeconds', t('fieldDelayMax'), 0)}
          </div>
        </fieldset>
        <fieldset>
          <legend>{t('fieldReplyMode')}</legend>
          {(['auto', 'review'] as const).map((mode) => (
            <div class="field check" key={mode}>
              <input id={`reply-mode-${mode}`} type="radio" name="replyMode" value={mode}
                checked={form.replyMode === mode} onChange={() => set('replyMode', mode)} />
              <label for={`reply-mode-${mode}`}>{t(mode === 'auto' ? 'replyModeAuto' : 'replyModeReview')}</label>
            </div>
          ))}
          {form.replyMode === 'review' &&
            numberField('draftExpiryMinutes', t('fieldDraftExpiry'), 1, t('draftExpiryHint'), MAX_DRAFT_EXPIRY_MINUTES)}
        </fieldset>
        {numberField('idleSecondsBeforeActing', t('fieldIdle'), 0, t('idleHint'))}
        <div class="actions">
          <button type="submit" class="primary" disabled={busy}>{t('saveSettings')}</button>
        </div>
        <p role="status" class="notice-line">{notice}</p>
      </form>
    </>
  );
}
