import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { FormError, Loading } from '../components';
import { useI18n } from '../i18n';
import { api } from '../lib/api';
import { errorWords, type ErrorWords } from '../lib/errors';

export function About() {
  const { t } = useI18n();
  const [html, setHtml] = useState<string | null>(null);
  const [error, setError] = useState<ErrorWords | null>(null);
  const load = () => {
    setError(null);
    setHtml(null);
    api.about().then((about) => setHtml(about.html), (e) => setError(errorWords(e)));
  };
  useEffect(load, []);
  const box = useRef<HTMLDivElement>(null);
  // The page has its own main landmark: one inside the fragment becomes a plain block, before the
  // fragment is ever shown.
  useLayoutEffect(() => {
    box.current?.querySelectorAll('main').forEach((inner) => {
      const block = document.createElement('div');
      block.className = 'about-main';
      block.append(...Array.from(inner.childNodes));
      inner.replaceWith(block);
    });
  }, [html]);
  return (
    <>
      <h1>{t('aboutTitle')}</h1>
      <p class="build-info">
        <span>{t('version', { version: __PEMBLE_VERSION__ })}</span>
        {' · '}
        <span>{t('builtOn', { date: __PEMBLE_BUILD_DATE__ })}</span>
      </p>
      <section class="panel about">
        {error ? (
          <>
            <p class="about-offline">{t('aboutOffline')}</p>
            <FormError words={error} />
            <button type="button" onClick={load}>{t('retry')}</button>
          </>
        ) : html === null ? (
          <Loading />
        ) : (
          // The server's sanitised fragment: the only HTML this front end ever inserts.
          <div class="about-content" ref={box} dangerouslySetInnerHTML={{ __html: html }} />
        )}
      </section>
    </>
  );
}
