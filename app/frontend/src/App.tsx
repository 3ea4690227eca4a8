import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import { I18nContext, LANG_NAMES, LANGS, initialLanguage, storeLanguage, translate, useI18n, type I18n } from './i18n';
import { Field, Loading } from './components';
import { api, loginCodeRefused, onApiError, signIn } from './lib/api';
import { takeEarly } from './lib/early';
import { errorWords } from './lib/errors';
import { POLL_MS, useVisiblePolling } from './lib/polling';
import type { DraftList, Lang, WholeState } from './lib/types';
import { ROUTES, routeFromHash } from './routes';

// The navigation's count of waiting drafts is asked for this often away from the review page.
const DRAFT_COUNT_POLL_MS = 5000;

export function App() {
  const [lang, setLang] = useState<Lang>(initialLanguage);
  const [route, setRoute] = useState(() => routeFromHash(location.hash));
  const [state, setState] = useState<WholeState | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [tokenRequired, setTokenRequired] = useState(false);
  const [drafts, setDrafts] = useState<DraftList | null>(null);

  const i18n = useMemo<I18n>(() => ({ lang, t: (key, values) => translate(lang, key, values) }), [lang]);

  useEffect(() => {
    document.documentElement.lang = lang;
    document.title = `${translate(lang, route.label)} · Pemble`;
  }, [lang, route]);

  useEffect(() => {
    const onHash = () => {
      setRoute(routeFromHash(location.hash));
      document.getElementById('main')?.focus();
    };
    window.addEventListener('hashchange', onHash);
    return () => window.removeEventListener('hashchange', onHash);
  }, []);

  useEffect(
    () =>
      onApiError((error) => {
        if (error.status === 401 || error.code === 'token_required') setTokenRequired(true);
      }),
    [],
  );

  const reload = useCallback(async () => {
    try {
      setState(await takeEarly('state', api.state));
      setLoadError(null);
    } catch (error) {
      setLoadError(error);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const refreshDrafts = useCallback(async () => {
    try {
      setDrafts(await api.drafts());
    } catch {
      // the next poll tries again
    }
  }, []);
  useVisiblePolling(() => {
    if (!tokenRequired) void refreshDrafts();
  }, route.path === 'review' ? POLL_MS : DRAFT_COUNT_POLL_MS);

  const changeLanguage = (next: Lang) => {
    setLang(next);
    storeLanguage(next);
  };

  const signedIn = useCallback(() => {
    setTokenRequired(false);
    void reload();
    void refreshDrafts();
  }, [reload, refreshDrafts]);

  let body;
  if (tokenRequired) {
    body = <SignIn onSignedIn={signedIn} />;
  } else if (!state) {
    body = loadError ? (
      <section class="panel notice">
        <h1>{i18n.t('appName')}</h1>
        <p role="alert">{i18n.t(errorWords(loadError).key, errorWords(loadError).values)}</p>
        <button type="button" onClick={() => void reload()}>
          {i18n.t('retry')}
        </button>
      </section>
    ) : (
      <Loading />
    );
  } else {
    body = route.view({ state, reload, drafts, refreshDrafts });
  }

  return (
    <I18nContext.Provider value={i18n}>
      <a class="skip-link" href="#main">
        {i18n.t('skipToContent')}
      </a>
      <header class="top">
        <a class="brand" href="#/overview">
          <img src="/images/logo.png" alt="" width={32} height={32} />
          <span>{i18n.t('appName')}</span>
        </a>
        <nav aria-label={i18n.t('navLabel')}>
          <ul>
            {ROUTES.map((r) => {
              const count = r.badge?.count(drafts) ?? 0;
              return (
                <li key={r.path}>
                  <a href={`#/${r.path}`} aria-current={r === route ? 'page' : undefined}>
                    {i18n.t(r.label)}
                    {r.badge && count > 0 && (
                      <span class="badge" data-count={count}>
                        <span aria-hidden="true">{count}</span>
                        <span class="visually-hidden">{i18n.t(r.badge.words, { count })}</span>
                      </span>
                    )}
                  </a>
                </li>
              );
            })}
          </ul>
        </nav>
        <div class="language">
          <label for="language">{i18n.t('language')}</label>
          <select id="language" value={lang} onChange={(e) => changeLanguage(e.currentTarget.value as Lang)}>
            {LANGS.map((l) => (
              <option key={l} value={l} lang={l}>
                {LANG_NAMES[l]}
              </option>
            ))}
          </select>
        </div>
      </header>
      <main id="main" tabIndex={-1}>
        {body}
      </main>
    </I18nContext.Provider>
  );
}

// Without a session: the API token from the api-token file opens one for this tab.
function SignIn({ onSignedIn }: { onSignedIn: () => void }) {
  const i18n = useI18n();
  const [token, setToken] = useState('');
  const [refused, setRefused] = useState(false);
  const [busy, setBusy] = useState(false);
  const submit = async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    try {
      const ok = await signIn({ token: token.trim() });
      setRefused(!ok);
      if (ok) onSignedIn();
    } catch {
      setRefused(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="panel notice" aria-labelledby="token-title">
      <h1 id="token-title">{i18n.t('tokenTitle')}</h1>
      {loginCodeRefused() && <p role="status">{i18n.t('loginCodeUsed')}</p>}
      <p>{i18n.t('tokenBody')}</p>
      <form class="sign-in" onSubmit={(event) => void submit(event)}>
        <Field id="api-token" label={i18n.t('tokenLabel')} error={refused ? { key: 'tokenWrong' } : null}>
          {(describedBy, invalid) => (
            <input id="api-token" name="api-token" type="password" autocomplete="off" spellcheck={false}
              value={token} onInput={(event) => setToken((event.target as HTMLInputElement).value)}
              aria-describedby={describedBy} aria-invalid={invalid || undefined} required />
          )}
        </Field>
        <button type="submit" disabled={busy}>{i18n.t('tokenSubmit')}</button>
      </form>
    </section>
  );
}
