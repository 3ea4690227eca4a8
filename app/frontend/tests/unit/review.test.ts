// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nContext, translate } from '../../src/i18n';
import type { Draft, DraftList, WholeState } from '../../src/lib/types';
import { Review } from '../../src/pages/Review';

const pending: Draft = {
  id: 7, targetId: 'target-1', targetName: '王小明', status: 'pending', incomingSummary: '他要我匯款',
  proposedReply: '匯款要去哪裡辦？', approvedReply: null, failure: null, hasScreenshot: true,
  createdAt: '2026-12-21T07:00:00.000000+00:00', updatedAt: '2026-12-21T07:00:00.000000+00:00',
  recentMessages: [
    { role: 'scammer', content: '你好', createdAt: '2026-12-21T06:00:00.000000+00:00' },
    { role: 'assistant', content: '你是誰？', createdAt: '2026-12-21T06:01:00.000000+00:00' },
  ],
};
const sent: Draft = { ...pending, id: 3, status: 'sent', approvedReply: '好的', recentMessages: undefined };
const list: DraftList = { pendingCount: 1, drafts: [pending, sent] };
const state = { settings: { replyMode: 'review' } } as unknown as WholeState;

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

describe('review page', () => {
  let root: HTMLElement;
  let refresh: ReturnType<typeof vi.fn>;
  let fetchMock: ReturnType<typeof vi.fn>;

  beforeEach(async () => {
    root = document.createElement('div');
    document.body.appendChild(root);
    refresh = vi.fn(async () => undefined);
    fetchMock = vi.fn(async (path: string) =>
      path.endsWith('/screenshot')
        ? new Response(new Blob(['png'], { type: 'image/png' }), { status: 200 })
        : json(200, { ...pending, status: 'approved' }));
    vi.stubGlobal('fetch', fetchMock);
    await act(async () => {
      render(
        h(I18nContext.Provider, { value: { lang: 'en', t: (k, v) => translate('en', k, v) } },
          h(Review, { state, drafts: list, refresh })),
        root,
      );
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  });

  afterEach(() => {
    render(null, root);
    root.remove();
    vi.unstubAllGlobals();
  });

  const textarea = () => root.querySelector<HTMLTextAreaElement>('textarea[name="reply"]')!;
  const button = (label: string) =>
    [...root.querySelectorAll('button')].find((b) => b.textContent === label)!;
  const edit = async (text: string) =>
    act(() => {
      textarea().value = text;
      textarea().dispatchEvent(new Event('input', { bubbles: true }));
    });
  const click = async (label: string) =>
    act(async () => {
      button(label).click();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  // The requests besides the screenshot's.
  const requests = () =>
    fetchMock.mock.calls
      .filter(([path]) => !String(path).endsWith('/screenshot'))
      .map(([path, init]) => ({ path, method: init?.method, body: init?.body }));

  it('shows the screenshot, the latest messages, the summary and the proposal in an editable box', async () => {
    // Fetched with the session and shown from a blob.
    expect(fetchMock.mock.calls.map(([path]) => path)).toEqual(['/api/drafts/7/screenshot']);
    const picture = () => root.querySelector('img.draft-screenshot');
    await vi.waitFor(() => expect(picture()?.getAttribute('src')).toMatch(/^blob:/));
    expect(picture()?.getAttribute('alt')).toBe('The chat with 王小明 as Pemble saw it');
    expect([...root.querySelectorAll('.chat li p')].map((p) => p.textContent)).toEqual(['你好', '你是誰？']);
    expect(root.textContent).toContain('他要我匯款');
    expect(textarea().value).toBe('匯款要去哪裡辦？');
    // Done drafts are listed apart, with their status in words.
    expect(root.querySelector('[data-draft-id="3"][data-status="sent"]')?.textContent).toContain('Sent');
  });

  it.each([
    ['an edit sends the edited text', '  去郵局可以嗎？ ', { text: '去郵局可以嗎？' }],
    ['the proposal kept sends no text', '匯款要去哪裡辦？', {}],
  ])('approving: %s', async (_, typed, body) => {
    await edit(typed);
    await click('Approve and send');
    expect(requests()).toEqual([{ path: '/api/drafts/7/approve', method: 'POST', body: JSON.stringify(body) }]);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('discards', async () => {
    await click('Discard');
    expect(requests()).toEqual([{ path: '/api/drafts/7/discard', method: 'POST', body: '{}' }]);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('keeps a refused edit in the box with the reason beside it', async () => {
    fetchMock.mockImplementation(async () => json(422, { code: 'reply_contains_link', message: 'reply_contains_link' }));
    await edit('see https://example.test/pay');
    await click('Approve and send');
    expect(textarea().value).toBe('see https://example.test/pay');
    expect(textarea().getAttribute('aria-invalid')).toBe('true');
    expect(root.querySelector('.field-error')?.textContent).toBe(translate('en', 'errReplyContainsLink'));
    expect(refresh).not.toHaveBeenCalled();
  });

  it('refuses a blank reply without asking the server', async () => {
    await edit('   ');
    await click('Approve and send');
    expect(requests()).toEqual([]);
    expect(root.querySelector('.field-error')?.textContent).toBe('Required.');
  });

  it('shows the list afresh when the draft was settled elsewhere', async () => {
    fetchMock.mockImplementation(async () => json(409, { code: 'draft_not_pending', message: 'draft_not_pending' }));
    await click('Discard');
    expect(root.querySelector('.field-error')?.textContent).toBe(translate('en', 'errDraftNotPending'));
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});
