import { describe, expect, it } from 'vitest';
import {
  buildCustomPayload, buildSettingsPayload, buildTargetPayload, exportFileName, safeImageUrl,
  type SettingsForm, type TargetForm,
} from '../../src/lib/forms';

const target = (over: Partial<TargetForm> = {}): TargetForm => ({
  name: '王小明', ageGroup: '50-65', gender: 'female', persona: 'base:careful-community-pharmacist',
  weapon: 'base:persona-only', replyEnabled: true, ...over,
});

describe('target payload', () => {
  it('sends the name as LINE shows it with the chosen persona and tactic', () => {
    expect(buildTargetPayload(target({ name: '  Amy Chen ', weapon: 'custom:abc-1' })).payload).toEqual({
      name: 'Amy Chen', ageGroup: '50-65', gender: 'female', personaId: 'careful-community-pharmacist',
      personaSource: 'base', weaponId: 'abc-1', weaponSource: 'custom', replyEnabled: true,
    });
  });

  const refused: [string, Partial<TargetForm>, string, string][] = [
    ['blank name', { name: '   ' }, 'name', 'vRequired'],
    ['201 characters', { name: '王'.repeat(201) }, 'name', 'vTooLong'],
    ['control character', { name: 'Amy\tChen' }, 'name', 'errInvalidTargetName'],
    ['no persona', { persona: '' }, 'persona', 'vChoose'],
  ];
  it.each(refused)('refuses %s next to its field', (_, over, field, key) => {
    expect(buildTargetPayload(target(over)).errors?.[field]?.key).toBe(key);
  });

  it('counts characters, not UTF-16 units', () => {
    expect(buildTargetPayload(target({ name: '😀'.repeat(200) })).payload).toBeDefined();
  });
});

describe('settings payload', () => {
  const form = (over: Partial<SettingsForm> = {}): SettingsForm => ({
    aiProvider: 'openai', mask: '••••wxyz', keyAction: 'keep', newKey: '', openAiModel: 'gpt-5.5',
    compatibleBaseUrl: '', compatibleMask: '', compatibleKeyAction: 'keep', compatibleNewKey: '', compatibleModel: '',
    checkIntervalSeconds: '10', replyDelayMinSeconds: '15', replyDelayMaxSeconds: '45', replyMode: 'auto',
    draftExpiryMinutes: '30', idleSecondsBeforeActing: '20', ...over,
  });
  it.each([
    ['keep', {}, '••••wxyz'],
    ['replace', { keyAction: 'replace', newKey: ' sk-new ' }, 'sk-new'],
    ['clear', { keyAction: 'clear' }, ''],
  ] as const)('%s the key', (_, over, key) => {
    expect(buildSettingsPayload(form(over)).payload).toEqual({
      aiProvider: 'openai', openAiApiKey: key, openAiModel: 'gpt-5.5', compatibleBaseUrl: '',
      compatibleApiKey: '', compatibleModel: '', checkIntervalSeconds: 10, replyDelayMinSeconds: 15, replyDelayMaxSeconds: 45, replyMode: 'auto', draftExpiryMinutes: 30,
      idleSecondsBeforeActing: 20,
    });
  });

  it.each([
    [{ checkIntervalSeconds: '0' }, 'checkIntervalSeconds', 'vNumberRange'],
    [{ checkIntervalSeconds: '3601' }, 'checkIntervalSeconds', 'vNumberRange'],
    [{ replyDelayMinSeconds: '1.5' }, 'replyDelayMinSeconds', 'vNumberRange'],
    [{ replyDelayMinSeconds: '30', replyDelayMaxSeconds: '29' }, 'replyDelayMaxSeconds', 'vDelayRange'],
    [{ keyAction: 'replace' as const, newKey: ' ' }, 'openAiApiKey', 'vRequired'],
    [{ openAiModel: '' }, 'openAiModel', 'vRequired'],
    [{ draftExpiryMinutes: '0' }, 'draftExpiryMinutes', 'vNumberRange'],
    [{ draftExpiryMinutes: '10081' }, 'draftExpiryMinutes', 'vNumberRange'],
    [{ idleSecondsBeforeActing: '-1' }, 'idleSecondsBeforeActing', 'vNumberRange'],
    [{ idleSecondsBeforeActing: '3601' }, 'idleSecondsBeforeActing', 'vNumberRange'],
    [{ aiProvider: 'compatible' as const, compatibleModel: 'llava' }, 'compatibleBaseUrl', 'vRequired'],
    [{ aiProvider: 'compatible' as const, compatibleBaseUrl: '127.0.0.1:8080/v1', compatibleModel: 'llava' }, 'compatibleBaseUrl', 'vServerUrl'],
    [{ aiProvider: 'compatible' as const, compatibleBaseUrl: 'http://127.0.0.1:8080/v1' }, 'compatibleModel', 'vRequired'],
  ])('refuses %j', (over, field, key) => {
    expect(buildSettingsPayload(form(over)).errors?.[field]?.key).toBe(key);
  });

  it('takes 0 for acting without waiting for the user to step away', () => {
    expect(buildSettingsPayload(form({ idleSecondsBeforeActing: '0' })).payload?.idleSecondsBeforeActing).toBe(0);
  });

  it('checks only the chosen provider: a local server needs no key, and the OpenAI key stays as it is', () => {
    const built = buildSettingsPayload(form({
      aiProvider: 'compatible', openAiModel: '', compatibleBaseUrl: ' http://127.0.0.1:8080/v1 ', compatibleModel: ' llava ',
    }));
    expect(built.errors).toBeUndefined();
    expect(built.payload).toMatchObject({
      aiProvider: 'compatible', openAiApiKey: '••••wxyz', compatibleBaseUrl: 'http://127.0.0.1:8080/v1',
      compatibleApiKey: '', compatibleModel: 'llava',
    });
  });

  it('takes equal delays', () => {
    expect(buildSettingsPayload(form({ replyDelayMinSeconds: '30', replyDelayMaxSeconds: '30' })).payload).toBeDefined();
  });
});

describe('custom items and pictures', () => {
  const jpeg = 'data:image/jpeg;base64,/9j/4AAQSkZJRg==';
  it('builds the payload with a JPEG picture', () => {
    expect(buildCustomPayload({ name: ' Aunt May ', text: 'A retired teacher.', imageDataUrl: jpeg, sourceBaseId: null }).payload)
      .toEqual({ name: 'Aunt May', text: 'A retired teacher.', imageDataUrl: jpeg, sourceBaseId: null });
  });
  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/webp;base64,UklGRg==', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:text/html;base64,PGgxPg==', false],
    ['javascript:alert(1)', false],
    ['https://example.test/a.jpg', false],
    ['data:image/jpeg;base64,abc"onerror="x', false],
  ])('%s shown: %s', (url, shown) => {
    expect(safeImageUrl(url) !== null).toBe(shown);
  });
  it('refuses a picture that is not inline PNG, JPEG or WebP', () => {
    expect(buildCustomPayload({ name: 'a', text: 'b', imageDataUrl: 'data:image/svg+xml;base64,PHN2Zz4=', sourceBaseId: null })
      .errors?.imageDataUrl?.key).toBe('vPicture');
  });
  it('names the export after the target', () => {
    expect(exportFileName('王小明')).toBe('王小明.json');
    expect(exportFileName('a/b:c')).toBe('a_b_c.json');
    expect(exportFileName('..')).toBe('target.json');
    expect(exportFileName('Kevin\u202Egnp.exe')).toBe('Kevin_gnp.exe.json');
  });
});
