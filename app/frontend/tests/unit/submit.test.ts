// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../src/lib/api';
import { placeError } from '../../src/lib/errors';
import type { Built } from '../../src/lib/forms';
import { useFormSubmit } from '../../src/lib/submit';
import type { Settings } from '../../src/lib/types';

describe('where a refusal is placed', () => {
  const noKey = { aiProvider: 'openai', openAiApiKey: '', openAiApiKeySet: false } as Settings;
  const cases: [string, unknown, Record<string, string>, string | null][] = [
    ['a 422 next to each field it names, with a line above the form',
      new ApiError(422, 'validation', [
        { loc: ['body', 'name'], msg: 'Field required', type: 'missing' },
        { loc: ['body', 'check_interval_seconds'], msg: 'too large', type: 'less_than_equal' },
      ]),
      { name: 'vRequired', checkIntervalSeconds: 'vInvalid' }, 'errValidation'],
    ['a refusal of one field next to it alone', new ApiError(409, 'duplicate_target_name'),
      { name: 'errDuplicateTargetName' }, null],
    ['a refusal of the whole form above it', new ApiError(404, 'target_not_found'), {}, 'errTargetNotFound'],
    ['a failure that is no answer of the API above the form', new TypeError('boom'), {}, 'errServer'],
  ];
  it.each(cases)('%s', (_, error, fields, form) => {
    const placed = placeError(error);
    expect(Object.fromEntries(Object.entries(placed.fields).map(([k, w]) => [k, w.key]))).toEqual(fields);
    expect(placed.form?.key ?? null).toBe(form);
  });

  it('tells a persona review without a key by the settings', () => {
    expect(placeError(new ApiError(503, 'persona_review_unavailable'), noKey).form?.key).toBe('errReviewNoKey');
  });
});

describe('a form submitted through the helper', () => {
  let root: HTMLElement;
  let check: () => Built<{ name: string }>;
  let send: ReturnType<typeof vi.fn>;
  let onStart: ReturnType<typeof vi.fn>;
  let onRefused: ReturnType<typeof vi.fn>;

  function Form() {
    const form = useFormSubmit({ build: () => check(), send, onStart, onRefused });
    return h('form', { onSubmit: form.submit },
      h('p', { class: 'form-error' }, form.formError?.key ?? ''),
      h('p', { class: 'field-error' }, Object.entries(form.errors).map(([k, w]) => `${k}:${w.key}`).join(' ')),
      h('button', { type: 'submit', disabled: form.busy }, 'Save'));
  }

  const text = (selector: string) => root.querySelector(selector)?.textContent;
  const button = () => root.querySelector('button')!;
  const submit = () => act(async () => {
    root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  beforeEach(async () => {
    root = document.createElement('div');
    document.body.appendChild(root);
    check = () => ({ payload: { name: 'Amy' } });
    send = vi.fn(async () => undefined);
    onStart = vi.fn();
    onRefused = vi.fn();
    await act(() => render(h(Form, {}), root));
  });

  afterEach(() => {
    render(null, root);
    root.remove();
  });

  it('sends nothing while its own check fails, and says why next to the field', async () => {
    check = () => ({ errors: { name: { key: 'vRequired' } } });
    await submit();
    expect(send).not.toHaveBeenCalled();
    expect(onStart).toHaveBeenCalledTimes(1);
    expect(text('.field-error')).toBe('name:vRequired');
    expect(button().disabled).toBe(false);
  });

  it('holds the button while the request runs and places a refusal next to its field', async () => {
    let refuse!: (error: unknown) => void;
    send.mockImplementation(() => new Promise((_, reject) => { refuse = reject; }));
    await submit();
    expect(send).toHaveBeenCalledWith({ name: 'Amy' });
    expect(button().disabled).toBe(true);
    await act(async () => {
      refuse(new ApiError(409, 'duplicate_target_name'));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(text('.field-error')).toBe('name:errDuplicateTargetName');
    expect(text('.form-error')).toBe('');
    expect(onRefused).toHaveBeenCalledWith(expect.objectContaining({ code: 'duplicate_target_name' }));
    expect(button().disabled).toBe(false);
  });

  it('clears the words of an earlier refusal when the next attempt passes', async () => {
    send.mockRejectedValueOnce(new ApiError(422, 'validation', [{ loc: ['body', 'name'], msg: 'Field required', type: 'missing' }]));
    await submit();
    expect(text('.form-error')).toBe('errValidation');
    expect(text('.field-error')).toBe('name:vRequired');
    await submit();
    expect(send).toHaveBeenCalledTimes(2);
    expect(text('.form-error')).toBe('');
    expect(text('.field-error')).toBe('');
    expect(onRefused).toHaveBeenCalledTimes(1);
  });
});
