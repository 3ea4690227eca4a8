import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { FormError, Loading } from '../../components';
import { useI18n, type MessageKey } from '../../i18n';
import { api, fetchBlob, saveBlob } from '../../lib/api';
import { errorWords, type ErrorWords } from '../../lib/errors';
import { formatDateTime, markInvisible } from '../../lib/format';
import { groupIndicators, reportUrl } from '../../lib/indicators';
import type { Indicator, IndicatorKind, ReportFormat, Target } from '../../lib/types';

const KIND_NAMES: Record<IndicatorKind, MessageKey> = {
  web_address: 'kindWebAddress',
  domain: 'kindDomain',
  email: 'kindEmail',
  line_id: 'kindLineId',
  messenger_handle: 'kindMessengerHandle',
  phone: 'kindPhone',
  bank_account: 'kindBankAccount',
  crypto_wallet: 'kindCryptoWallet',
  amount: 'kindAmount',
};

const REPORT_FILES: [ReportFormat, MessageKey][] = [
  ['html', 'reportHtml'], ['json', 'reportJson'], ['csv', 'reportCsv'],
];

// What the target revealed, and the report to hand to the police.
export function Indicators({ target }: { target: Target }) {
  const { t, lang } = useI18n();
  const [list, setList] = useState<Indicator[] | null>(null);
  const [error, setError] = useState<ErrorWords | null>(null);
  const [saveError, setSaveError] = useState<ErrorWords | null>(null);
  // Fetched with the session and saved from a blob (a link would go without it), under the name
  // the program gives the file.
  const save = async (format: ReportFormat) => {
    setSaveError(null);
    try {
      const { blob, fileName } = await fetchBlob(reportUrl(target.id, format, lang));
      saveBlob(blob, fileName ?? `report.${format}`);
    } catch (e) {
      setSaveError(errorWords(e));
    }
  };
  useEffect(() => {
    api.indicators(target.id).then((r) => setList(r.indicators), (e) => setError(errorWords(e)));
  }, [target.id]);

  return (
    <section class="panel indicators" aria-labelledby="indicators-title">
      <h2 id="indicators-title">{t('indicatorsTitle', { name: markInvisible(target.name) })}</h2>
      <p class="hint">{t('indicatorsHint')}</p>
      <FormError words={error} />
      {!list && !error && <Loading />}
      {list && list.length === 0 && <p class="hint">{t('noIndicators')}</p>}
      {list && groupIndicators(list).map(([kind, items]) => (
        <Fragment key={kind}>
          <h3>{t(KIND_NAMES[kind])}</h3>
          <ul class="indicator-list">
            {items.map((i) => (
              <li key={`${i.kind}:${i.value}`}>
                <code class="indicator-value">{markInvisible(i.value)}</code>
                {i.raw !== i.value && <p class="hint">{t('indicatorAsWritten', { raw: markInvisible(i.raw) })}</p>}
                <p class="hint">
                  {t('indicatorSeen', {
                    count: i.count,
                    first: formatDateTime(i.firstSeenAt, lang),
                    last: formatDateTime(i.lastSeenAt, lang),
                  })}
                </p>
                {i.source === 'screenshot' && <p class="hint">{t('indicatorFromScreenshot')}</p>}
              </li>
            ))}
          </ul>
        </Fragment>
      ))}
      <h3>{t('downloadReport')}</h3>
      <div class="actions">
        {REPORT_FILES.map(([format, label]) => (
          <button key={format} type="button" onClick={() => void save(format)}>{t(label)}</button>
        ))}
      </div>
      <FormError words={saveError} />
      <p>{t('reportWhereToFile')}</p>
    </section>
  );
}
