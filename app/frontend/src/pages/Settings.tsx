import { useState } from 'preact/hooks';
import type { PageProps } from './props';
import { Field, FormError } from '../components';
import { useI18n } from '../i18n';
import { api, ApiError } from '../lib/api';
import { errorField, errorWords, validationWords, type ErrorWords } from '../lib/errors';
import {
  buildSettingsPayload, MAX_DRAFT_EXPIRY_MINUTES, settingsFormFrom, type FieldErrors, type SettingsForm,
} from '../lib/forms';

export function SettingsPage({ state, reload }: PageProps) {
  const { t } = useI18n();
  const [form, setForm] = useState<SettingsForm>(() => settingsFormFrom(state.settings));
  const [errors, setErrors] = useState<FieldErrors>({});
  const [formError, setFormError] = useState<ErrorWords | null>(null);
  const [notice, setNotice] = useState('');
  const [busy, setBusy] = useState(false);
  const set = <K extends keyof SettingsForm>(key: K, value: SettingsForm[K]) => {
    setNotice('');
    setForm((f) => ({ ...f, [key]: value }));
  };
  const keySet = form.mask !== '';

  const submit = async (event: Event) => {
    event.preventDefault();
    setFormError(null);
    setNotice('');
    const built = buildSettingsPayload(form);
    if (built.errors) {
      setErrors(built.errors);
      return;
    }
    setErrors({});
    setBusy(true);
    try {
      const saved = await api.saveSettings(built.payload);
      setForm(settingsFormFrom(saved));
      setNotice(t('saved'));
      await reload();
    } catch (error) {
      // What the user typed stays in the form.
      if (error instanceof ApiError && error.code === 'validation') {
        setErrors(validationWords(error.detail) as FieldErrors);
        setFormError({ key: 'errValidation' });
      } else {
        const words = errorWords(error, state.settings);
        const field = errorField(error);
        if (field) setErrors({ [field]: words });
        else setFormError(words);
      }
    } finally {
      setBusy(false);
    }
  };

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
          {(['pemble', 'openai'] as const).map((provider) => (
            <div class="field check" key={provider}>
              <input id={`provider-${provider}`} type="radio" name="aiProvider" value={provider}
                checked={form.aiProvider === provider} onChange={() => set('aiProvider', provider)} />
              <label for={`provider-${provider}`}>{t(provider === 'pemble' ? 'providerPemble' : 'providerOpenai')}</label>
            </div>
          ))}
        </fieldset>
        <fieldset class="key">
          <legend>{t('fieldKey')}</legend>
          <p class="key-state" data-key-state={keySet ? 'set' : 'unset'}>
            {keySet ? t('keySet', { mask: form.mask }) : t('keyNotSet')}
          </p>
          {form.keyAction === 'clear' && <p class="alert">{t('keyWillClear')}</p>}
          {(form.keyAction === 'replace' || !keySet) && (
            <Field id="settings-key" label={t('keyNew')} hint={t('keyStoredSafely')} error={errors.openAiApiKey}>
              {(describedBy, invalid) => (
                <input id="settings-key" name="openAiApiKey" type="password" autoComplete="off" spellcheck={false}
                  value={form.newKey} aria-describedby={describedBy} aria-invalid={invalid}
                  onInput={(e) => {
                    const value = e.currentTarget.value;
                    setForm((f) => ({ ...f, newKey: value, keyAction: value || keySet ? 'replace' : 'keep' }));
                  }} />
              )}
            </Field>
          )}
          {keySet && !(form.keyAction === 'replace') && errors.openAiApiKey && (
            <p class="field-error">{t(errors.openAiApiKey.key, errors.openAiApiKey.values)}</p>
          )}
          {keySet && (
            <div class="actions">
              {form.keyAction !== 'replace' && (
                <button type="button" onClick={() => set('keyAction', 'replace')}>{t('keyReplace')}</button>
              )}
              {form.keyAction !== 'clear' && (
                <button type="button" class="danger" onClick={() => setForm((f) => ({ ...f, keyAction: 'clear', newKey: '' }))}>
                  {t('keyClear')}
                </button>
              )}
              {form.keyAction !== 'keep' && (
                <button type="button" onClick={() => setForm((f) => ({ ...f, keyAction: 'keep', newKey: '' }))}>
                  {t('keyKeep')}
                </button>
              )}
            </div>
          )}
        </fieldset>
        <Field id="settings-model" label={t('fieldModel')} error={errors.openAiModel}>
          {(describedBy, invalid) => (
            <input id="settings-model" name="openAiModel" value={form.openAiModel} autoComplete="off"
              aria-describedby={describedBy} aria-invalid={invalid}
              onInput={(e) => set('openAiModel', e.currentTarget.value)} />
          )}
        </Field>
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
