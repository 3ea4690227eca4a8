import type { ComponentChildren, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { useI18n } from './i18n';
import { fetchBlob } from './lib/api';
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

// The first letters of a name's first two words ("Aunt May" → "AM"), or its first character for
// a name written without spaces ("王小明" → "王"); "?" for an empty name.
export function initials(name: string): string {
  const words = name.trim().split(/\s+/u).filter(Boolean);
  const first = (word: string) => Array.from(word)[0] ?? '';
  if (words.length === 0) return '?';
  if (words.length === 1) return first(words[0]!).toLocaleUpperCase();
  return (first(words[0]!) + first(words[1]!)).toLocaleUpperCase();
}

// A persona's picture: a same-origin path, or inline PNG/JPEG/WebP data and nothing else. Without
// one, the initials of `name` in a circle; `alt` is the text alternative of either (empty where
// the name is written beside it).
export function Picture({ src, alt, name, size = 48 }: { src: string | null; alt: string; name: string; size?: number }) {
  const safe = src && src.startsWith('/images/') && !src.includes('..') ? src : safeImageUrl(src);
  if (!safe) {
    return alt ? (
      <span class="picture picture-empty" role="img" aria-label={alt} data-size={size}>
        <span aria-hidden="true">{initials(name)}</span>
      </span>
    ) : (
      <span class="picture picture-empty" aria-hidden="true" data-size={size}>{initials(name)}</span>
    );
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

// A picture of the API (a chat screenshot), fetched with the session and shown from a blob; an
// <img> pointing at the API would go without the session's header. `onError` when it cannot be
// had.
export function ApiImage({ path, alt, className, onError }: { path: string; alt: string; className?: string; onError: () => void }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let objectUrl: string | null = null;
    let current = true;
    fetchBlob(path).then(
      ({ blob }) => {
        if (!current) return;
        objectUrl = URL.createObjectURL(blob);
        setUrl(objectUrl);
      },
      () => current && onError(),
    );
    return () => {
      current = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [path]);
  return url ? <img class={className} src={url} alt={alt} onError={onError} /> : null;
}

// Moves the focus, once the page has been drawn anew, to the control marked with
// data-focus-key="key" (the page's heading when it is gone): where a form or a panel that opened in
// place gives the focus back when it closes.
export function useFocusReturn(): (key: string) => void {
  const [pending, setPending] = useState<string | null>(null);
  useLayoutEffect(() => {
    if (!pending) return;
    const found = document.querySelector<HTMLElement>(`[data-focus-key="${CSS.escape(pending)}"]`);
    (found ?? document.querySelector<HTMLElement>('main h1'))?.focus();
    setPending(null);
  }, [pending]);
  return setPending;
}

// Gives the focus to the first field of a form when it opens.
export function useFocusOnOpen(form: RefObject<HTMLElement>): void {
  useLayoutEffect(() => {
    form.current?.querySelector<HTMLElement>('input:not([type="hidden"]), select, textarea')?.focus();
  }, []);
}
