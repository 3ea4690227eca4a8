import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { PageProps } from './props';
import { FormError } from '../components';
import { useI18n } from '../i18n';
import { api } from '../lib/api';
import { errorWords, type ErrorWords } from '../lib/errors';
import { formatDateTime, formatDuration, formatNumber, markInvisible } from '../lib/format';
import { statusWords } from '../lib/status';
import type { Dashboard, MonitorSnapshot, UpdateResult } from '../lib/types';
import { takeEarly } from '../lib/early';
import { POLL_MS, useVisiblePolling } from '../lib/polling';
import type { Bar } from './Chart';

// The chart library loads only when there is something to draw.
const loadChart = () => import('./Chart');

function LazyChart({ bars, label }: { bars: Bar[]; label: string }) {
  const [Chart, setChart] = useState<null | typeof import('./Chart').BarChart>(null);
  useEffect(() => {
    void loadChart().then((m) => setChart(() => m.BarChart));
  }, []);
  return Chart ? <Chart bars={bars} label={label} /> : <div class="chart" />;
}

const REFRESH_EVERY = 5; // polls between refreshes of the figures
const PAUSE_MINUTES = 30; // as the panel's pause

function UpdateBanner({ update }: { update: UpdateResult | null }) {
  const { t } = useI18n();
  if (!update?.updateAvailable || !update.downloads) return null;
  const links = (['windows', 'macos'] as const)
    .map((platform) => ({ platform, url: update.downloads?.[platform] }))
    .filter((l): l is { platform: 'windows' | 'macos'; url: string } => !!l.url && /^https:\/\/[^/]/i.test(l.url));
  if (!links.length) return null;
  return (
    <section class="panel update" aria-labelledby="update-title">
      <h2 id="update-title">{t('updateHeading', { version: update.latestVersion ?? '' })}</h2>
      <p class="links">
        {links.map((l) => (
          <a key={l.platform} class="button" href={l.url} target="_blank" rel="noreferrer noopener">
            {t(l.platform === 'windows' ? 'updateWindows' : 'updateMac')}
          </a>
        ))}
      </p>
      {links.some((l) => l.platform === 'macos') && <p class="hint">{t('updateNote')}</p>}
    </section>
  );
}

export function Overview({ state, reload }: PageProps) {
  const { t, lang } = useI18n();
  const [snapshot, setSnapshot] = useState<MonitorSnapshot | null>(null);
  const [dashboard, setDashboard] = useState<Dashboard | null>(null);
  const [update, setUpdate] = useState<UpdateResult | null>(null);
  const [actionError, setActionError] = useState<ErrorWords | null>(null);
  const [busy, setBusy] = useState(false);
  const polls = useRef(0);
  // Bumped by Start, Stop, Pause and Resume: a status asked for before them must not overwrite their answer.
  const actions = useRef(0);
  const lastStatus = useRef('');

  const refreshFigures = useCallback(async () => {
    try {
      // The figures and the chart change together.
      const [figures] = await Promise.all([api.dashboard(), reload()]);
      setDashboard(figures);
    } catch {
      // the next poll tries again
    }
  }, [reload]);

  useEffect(() => {
    takeEarly('dashboard', api.dashboard).then(setDashboard, () => undefined);
    api.update().then(setUpdate, () => setUpdate(null));
  }, []);

  useVisiblePolling(() => {
    polls.current += 1;
    const first = polls.current === 1;
    const asked = actions.current;
    (first ? takeEarly('status', api.monitorStatus) : api.monitorStatus()).then(
      (next) => {
        if (asked !== actions.current) return;
        setSnapshot(next);
        const key = `${next.status}|${next.message ?? ''}`;
        const changed = !first && key !== lastStatus.current;
        if (changed || polls.current % REFRESH_EVERY === 0) void refreshFigures();
        lastStatus.current = key;
      },
      () => undefined,
    );
  }, POLL_MS);

  const act = async (action: 'start' | 'stop' | 'pause' | 'resume') => {
    setBusy(true);
    setActionError(null);
    actions.current += 1;
    const calls = {
      start: api.startMonitor,
      stop: api.stopMonitor,
      pause: () => api.pauseMonitor(PAUSE_MINUTES),
      resume: api.resumeMonitor,
    };
    try {
      setSnapshot(await calls[action]());
    } catch (error) {
      setActionError(errorWords(error, state.settings));
    } finally {
      setBusy(false);
    }
  };

  const words = snapshot ? statusWords(snapshot) : null;
  const bars = useMemo(
    () => state.targets.filter((x) => x.roundTrips > 0).map((x) => ({ label: markInvisible(x.name), value: x.roundTrips })),
    [state.targets],
  );
  const figures = dashboard
    ? [
        { label: t('figTargets'), value: formatNumber(dashboard.targetCount, lang), id: 'targets' },
        { label: t('figRoundTrips'), value: formatNumber(dashboard.totalRoundTrips, lang), id: 'round-trips' },
        { label: t('figTimeWasted'), value: formatDuration(dashboard.totalDurationMs, lang), id: 'time-wasted' },
        { label: t('figEnded'), value: formatNumber(dashboard.endedCount, lang), id: 'ended' },
      ]
    : [];

  return (
    <>
      <h1>{t('overviewTitle')}</h1>
      <UpdateBanner update={update} />
      <section class="panel monitor" aria-labelledby="monitor-title">
        <h2 id="monitor-title">{t('monitorHeading')}</h2>
        <div class="status" role="status" aria-live="polite" data-status={snapshot?.status ?? ''}>
          {words ? (
            <>
              <p class="status-line">
                <span class={`dot dot-${snapshot?.status ?? ''}`} aria-hidden="true" />
                {t(words.status.key, words.status.values)}
              </p>
              {words.message && <p class="status-message">{t(words.message)}</p>}
              {words.detail && <p class="hint">{t('msgDetail', { detail: markInvisible(words.detail) })}</p>}
              {snapshot?.paused && snapshot.pausedUntil && (
                <p class="hint">{t('pausedUntil', { time: formatDateTime(snapshot.pausedUntil, lang) })}</p>
              )}
              {snapshot?.currentTarget && <p>{t('currentTarget', { name: markInvisible(snapshot.currentTarget) })}</p>}
              {snapshot?.testMode && <p class="hint">{t('reviewModeOn')}</p>}
              {typeof snapshot?.selectedTargetCount === 'number' && (
                <p class="hint">{t('selectedTargets', { count: snapshot.selectedTargetCount })}</p>
              )}
            </>
          ) : (
            <p>{t('loading')}</p>
          )}
        </div>
        {snapshot?.aiTimeoutAlert && (
          <p class="alert" role="alert">
            {t('aiTimeoutAlert')}
          </p>
        )}
        <div class="actions">
          {snapshot?.enabled ? (
            <>
              <button type="button" onClick={() => void act('stop')} disabled={busy}>
                {t('stopMonitor')}
              </button>
              {snapshot.paused ? (
                <button type="button" onClick={() => void act('resume')} disabled={busy}>
                  {t('resumeMonitor')}
                </button>
              ) : (
                <button type="button" onClick={() => void act('pause')} disabled={busy}>
                  {t('pauseMonitor')}
                </button>
              )}
            </>
          ) : (
            <button type="button" class="primary" onClick={() => void act('start')} disabled={busy}>
              {t('startMonitor')}
            </button>
          )}
        </div>
        <FormError words={actionError} />
      </section>
      <section class="panel" aria-labelledby="figures-title">
        <h2 id="figures-title">{t('figuresHeading')}</h2>
        <dl class="figures">
          {figures.map((f) => (
            <div key={f.id} class="figure" data-figure={f.id}>
              <dt>{f.label}</dt>
              <dd>{f.value}</dd>
            </div>
          ))}
        </dl>
      </section>
      <section class="panel" aria-labelledby="chart-title">
        <h2 id="chart-title">{t('chartHeading')}</h2>
        {bars.length ? (
          <>
            <LazyChart bars={bars} label={t('chartHeading')} />
            <table class="visually-hidden">
              <caption>{t('chartHeading')}</caption>
              <tbody>
                {bars.map((b, i) => (
                  <tr key={i}>
                    <th scope="row">{b.label}</th>
                    <td>{b.value}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        ) : (
          <p class="hint">{t('chartEmpty')}</p>
        )}
      </section>
    </>
  );
}
