import { useRef, useState } from 'preact/hooks';
import type { PageProps } from '../props';
import { Field, FormError, useFocusOnOpen } from '../../components';
import { useI18n } from '../../i18n';
import { api, ApiError } from '../../lib/api';
import { baseWeapons, findBasePersona } from '../../lib/catalog';
import { markInvisible } from '../../lib/format';
import { buildTargetPayload, choiceValue, parseChoice, targetFormFrom, type TargetForm } from '../../lib/forms';
import { useFormSubmit } from '../../lib/submit';
import type { AgeGroup, Gender, Target } from '../../lib/types';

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

// Adds a target, or changes one; `onDone` with the words of what was done, or none when cancelled.
export function TargetEditor(props: PageProps & { target: Target | null; onDone: (message?: string) => void }) {
  const { state, target } = props;
  const { t, lang } = useI18n();
  const [form, setForm] = useState<TargetForm>(() => (target ? targetFormFrom(target) : emptyForm(state)));
  const set = <K extends keyof TargetForm>(key: K, value: TargetForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const choosePersona = (value: string) => {
    const choice = parseChoice(value);
    const base = choice?.source === 'base' ? findBasePersona(state, choice.id) : undefined;
    // A built-in persona brings its own age group and gender.
    setForm((f) => ({ ...f, persona: value, ...(base ? { ageGroup: base.ageGroup, gender: base.gender } : {}) }));
  };

  const { errors, formError, busy, submit } = useFormSubmit({
    build: () => buildTargetPayload(form),
    send: async (payload) => {
      if (target) await api.updateTarget(target.id, payload);
      else await api.createTarget(payload);
      await props.reload();
      props.onDone(t('saved'));
    },
    settings: state.settings,
    onRefused: async (error) => {
      if (error instanceof ApiError && error.code === 'target_not_found') await props.reload();
    },
  });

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
