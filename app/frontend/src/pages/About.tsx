import { useEffect, useState } from 'preact/hooks';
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
  return (
    <>
      <h1>{t('aboutTitle')}</h1>
      <section class="panel about">
        {error ? (
          <>
            <FormError words={error} />
            <button type="button" onClick={load}>{t('retry')}</button>
          </>
        ) : html === null ? (
          <Loading />
        ) : (
          // The server's sanitised fragment: the only HTML this front end ever inserts.
          <div class="about-content" dangerouslySetInnerHTML={{ __html: html }} />
        )}
      </section>
    </>
  );
}
