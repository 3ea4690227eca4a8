import type { ComponentChildren } from 'preact';
import { useI18n } from './i18n';
import type { ErrorWords } from './lib/errors';
import { safeImageUrl } from './lib/forms';

export function Words({ words }: { words: ErrorWords | null | undefined }) {
  const { t } = useI18n();
  return words ? <>{t(words.key, words.values)}</> : null;
}

// A labelled control with its hint and the words of what is wrong with it.
export function Field(props: {
  id: string;
  label: string;
  hint?: string;
  error?: ErrorWords | null;
  children: (describedBy: string | undefined, invalid: boolean) => ComponentChildren;
}) {
  const hintId = props.hint ? `${props.id}-hint` : '';
  const errorId = props.error ? `${props.id}-error` : '';
  const describedBy = [hintId, errorId].filter(Boolean).join(' ') || undefined;
  return (
    <div class={`field${props.error ? ' field-invalid' : ''}`}>
      <label for={props.id}>{props.label}</label>
      {props.children(describedBy, !!props.error)}
      {props.hint && (
        <p class="hint" id={hintId}>
          {props.hint}
        </p>
      )}
      {props.error && (
        <p class="field-error" id={errorId}>
          <Words words={props.error} />
        </p>
      )}
    </div>
  );
}

export function FormError({ words }: { words: ErrorWords | null }) {
  if (!words) return null;
  return (
    <p class="form-error" role="alert">
      <Words words={words} />
    </p>
  );
}

// A persona's picture: a same-origin path, or inline PNG/JPEG/WebP data and nothing else.
export function Picture({ src, alt, size = 48 }: { src: string | null; alt: string; size?: number }) {
  const safe = src && src.startsWith('/images/') && !src.includes('..') ? src : safeImageUrl(src);
  if (!safe) {
    return <span class="picture picture-empty" role="img" aria-label={alt} data-size={size} />;
  }
  return <img class="picture" src={safe} alt={alt} width={size} height={size} loading="lazy" />;
}

export function Loading() {
  const { t } = useI18n();
  return (
    <p class="loading" role="status">
      {t('loading')}
    </p>
  );
}
