import { useRef, useState } from 'preact/hooks';
import type { PageProps } from './props';
import { Field, FormError, Picture, useFocusOnOpen, useFocusReturn } from '../components';
import { useI18n } from '../i18n';
import { api } from '../lib/api';
import { baseWeapons, customItems, findBasePersona } from '../lib/catalog';
import { errorWords, type ErrorWords } from '../lib/errors';
import { buildCustomPayload, customFormFrom, type CustomForm } from '../lib/forms';
import { resizedJpegDataUrl } from '../lib/images';
import { useFormSubmit } from '../lib/submit';
import type { CustomItem, Kind } from '../lib/types';

const EMPTY: CustomForm = { name: '', text: '', imageDataUrl: null, sourceBaseId: null };

function Editor(props: PageProps & { kind: Kind; item: CustomItem | null; onDone: (notice?: string) => void }) {
  const { state, kind, item } = props;
  const { t, lang } = useI18n();
  const [form, setForm] = useState<CustomForm>(() => (item ? customFormFrom(item) : EMPTY));
  const { errors, setErrors, formError, busy, submit } = useFormSubmit({
    build: () => buildCustomPayload(form),
    send: async (payload) => {
      if (item) await api.updateCustom(kind, item.id, payload);
      else await api.createCustom(kind, payload);
      await props.reload();
      props.onDone(t('saved'));
    },
    settings: state.settings,
  });
  const prefix = `${kind}-editor`;

  const startFrom = (id: string) => {
    const base = findBasePersona(state, id || null);
    setForm((f) => ({ ...f, sourceBaseId: base?.id ?? null, ...(base ? { text: base.content[lang], name: f.name || base.name[lang] } : {}) }));
  };

  const pickPicture = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (!file) return;
    try {
      const url = await resizedJpegDataUrl(file);
      setForm((f) => ({ ...f, imageDataUrl: url }));
      setErrors((e) => ({ ...e, imageDataUrl: undefined as never }));
    } catch {
      setErrors((e) => ({ ...e, imageDataUrl: { key: 'vPicture' } }));
    }
  };

  const title = item
    ? t('editItem', { name: item.name })
    : t(kind === 'persona' ? 'addPersona' : 'addTactic');
  const formRef = useRef<HTMLFormElement>(null);
  useFocusOnOpen(formRef);
  return (
    <form class="panel editor" ref={formRef} onSubmit={submit} aria-labelledby={`${prefix}-title`} noValidate>
      <h2 id={`${prefix}-title`}>{title}</h2>
      {kind === 'persona' && <p class="hint">{t('personaReviewNote')}</p>}
      <FormError words={formError} />
      {kind === 'persona' && (
        <Field id={`${prefix}-base`} label={t('startFrom')}>
          {(describedBy) => (
            <select id={`${prefix}-base`} value={form.sourceBaseId ?? ''} aria-describedby={describedBy}
              onChange={(e) => startFrom(e.currentTarget.value)}>
              <option value="">{t('none')}</option>
              {state.basePersonas.map((p) => (
                <option key={p.id} value={p.id}>{p.name[lang]}</option>
              ))}
            </select>
          )}
        </Field>
      )}
      <Field id={`${prefix}-name`} label={t('fieldItemName')} error={errors.name}>
        {(describedBy, invalid) => (
          <input id={`${prefix}-name`} name="name" value={form.name} maxLength={120} autoComplete="off"
            aria-describedby={describedBy} aria-invalid={invalid}
            onInput={(e) => setForm((f) => ({ ...f, name: e.currentTarget.value }))} />
        )}
      </Field>
      <Field id={`${prefix}-text`} label={t(kind === 'persona' ? 'fieldPersonaText' : 'fieldTacticText')} error={errors.text}>
        {(describedBy, invalid) => (
          <textarea id={`${prefix}-text`} name="text" value={form.text} rows={8} maxLength={12000}
            aria-describedby={describedBy} aria-invalid={invalid}
            onInput={(e) => setForm((f) => ({ ...f, text: e.currentTarget.value }))} />
        )}
      </Field>
      {kind === 'persona' && (
        <Field id={`${prefix}-picture`} label={t('fieldPicture')} hint={t('pictureHint')} error={errors.imageDataUrl}>
          {(describedBy, invalid) => (
            <div class="picture-field">
              <Picture src={form.imageDataUrl} alt={t('pictureOf', { name: form.name || '…' })} name={form.name} size={64} />
              <input id={`${prefix}-picture`} type="file" accept="image/png,image/jpeg,image/webp,image/gif"
                aria-describedby={describedBy} aria-invalid={invalid}
                onChange={(e) => void pickPicture(e.currentTarget)} />
              {form.imageDataUrl && (
                <button type="button" onClick={() => setForm((f) => ({ ...f, imageDataUrl: null }))}>
                  {t('removePicture')}
                </button>
              )}
            </div>
          )}
        </Field>
      )}
      <div class="actions">
        <button type="submit" class="primary" disabled={busy}>{item ? t('save') : t('createItem')}</button>
        <button type="button" onClick={() => props.onDone()}>{t('cancel')}</button>
      </div>
    </form>
  );
}

export function CatalogPage(props: PageProps & { kind: Kind }) {
  const { state, kind, reload } = props;
  const { t, lang } = useI18n();
  const [editing, setEditing] = useState<CustomItem | 'new' | null>(null);
  const [notice, setNotice] = useState('');
  const [itemError, setItemError] = useState<{ id: string; words: ErrorWords } | null>(null);
  const items = customItems(state, kind);
  const persona = kind === 'persona';
  // The focus goes back to the button that opened the form.
  const setReturnFocus = useFocusReturn();
  const opener = useRef('add');
  const open = (what: CustomItem | 'new', from: string) => {
    opener.current = from;
    setEditing(what);
  };

  const remove = async (item: CustomItem) => {
    if (!window.confirm(t('confirmDeleteItem', { name: item.name }))) return;
    setItemError(null);
    try {
      await api.deleteCustom(kind, item.id);
      await reload();
    } catch (error) {
      setItemError({ id: item.id, words: errorWords(error, state.settings) });
    }
  };

  return (
    <>
      <h1 tabIndex={-1}>{t(persona ? 'personasTitle' : 'tacticsTitle')}</h1>
      <p role="status" class="notice-line">{notice}</p>
      <section class="panel" aria-labelledby={`${kind}-custom-title`}>
        <h2 id={`${kind}-custom-title`}>{t(persona ? 'customPersonas' : 'customTactics')}</h2>
        {editing ? (
          <Editor {...props} key={editing === 'new' ? 'new' : editing.id} item={editing === 'new' ? null : editing}
            onDone={(message) => { setEditing(null); setNotice(message ?? ''); setReturnFocus(opener.current); }} />
        ) : (
          <p class="actions">
            <button type="button" class="primary" data-focus-key="add" onClick={() => open('new', 'add')}>
              {t(persona ? 'addPersona' : 'addTactic')}
            </button>
          </p>
        )}
        {items.length === 0 ? (
          <p class="hint">{t(persona ? 'noCustomPersonas' : 'noCustomTactics')}</p>
        ) : (
          <ul class="cards">
            {items.map((item) => (
              <li key={item.id} class="card" data-item={item.name}>
                {persona && <Picture src={item.imageDataUrl} alt={t('pictureOf', { name: item.name })} name={item.name} size={64} />}
                <div class="card-body">
                  <h3>{item.name}</h3>
                  <details>
                    <summary>{t('readText')}</summary>
                    <p class="text">{item.text}</p>
                  </details>
                  <div class="actions">
                    <button type="button" data-focus-key={`edit:${item.id}`}
                      onClick={() => open(item, `edit:${item.id}`)}>{t('edit')}</button>
                    <button type="button" class="danger" onClick={() => void remove(item)}>{t('delete')}</button>
                  </div>
                  {itemError?.id === item.id && <FormError words={itemError.words} />}
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section class="panel" aria-labelledby={`${kind}-base-title`}>
        <h2 id={`${kind}-base-title`}>{t(persona ? 'basePersonas' : 'baseTactics')}</h2>
        <ul class="cards">
          {persona
            ? state.basePersonas.map((p) => (
                <li key={p.id} class="card" data-item={p.id}>
                  <Picture src={p.image} alt={t('pictureOf', { name: p.name[lang] })} name={p.name[lang]} size={64} />
                  <div class="card-body">
                    <h3>{p.name[lang]}</h3>
                    <p class="hint">
                      {t('ageGroupValue', { group: p.ageGroup })} · {t(p.gender === 'female' ? 'female' : 'male')}
                    </p>
                    <details>
                      <summary>{t('readText')}</summary>
                      <p class="text">{p.content[lang]}</p>
                    </details>
                  </div>
                </li>
              ))
            : baseWeapons(state, t).map((w) => (
                <li key={w.id} class="card" data-item={w.id}>
                  <div class="card-body">
                    <h3>{w.name[lang]}</h3>
                    <p class="text">{w.text[lang] || (w.id === 'persona-only' ? t('tacticPersonaOnlyText') : '')}</p>
                  </div>
                </li>
              ))}
        </ul>
      </section>
    </>
  );
}
