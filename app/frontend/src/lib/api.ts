import type {
  CustomItem, Dashboard, Draft, DraftList, IndicatorList, Kind, MonitorSnapshot, Settings, Target, TargetExport,
  UpdateResult, ValidationEntry, WholeState,
} from './types';

// A refused or failed request: the API's error code (or "validation" for a 422 with "detail",
// "network" when the server could not be reached, "server_error" for anything else).
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    readonly detail: ValidationEntry[] = [],
  ) {
    super(code);
  }
}

// The browser's sign-in. The page holds a session secret of its own in sessionStorage (its tab's
// alone, bound to this origin and so to this port) and sends it as a Bearer header with every
// request; no cookie carries a credential, so no page of another port or site can borrow it.
const SESSION_KEY = 'pemble.session';

function storedSession(): string | null {
  try {
    return sessionStorage.getItem(SESSION_KEY);
  } catch {
    return null;
  }
}

function storeSession(secret: string | null): void {
  try {
    if (secret) sessionStorage.setItem(SESSION_KEY, secret);
    else sessionStorage.removeItem(SESSION_KEY);
  } catch {
    // storage switched off: the session lasts as long as the page
  }
  memorySession = secret;
}

let memorySession: string | null = storedSession();

// The login code that "Open management" puts in the address's fragment ("#login=…" or
// "#/review?login=…"), taken out of the address (and so out of the history) at once.
export function takeLoginCode(): string | null {
  const match = /[#?&]login=([0-9a-f]+)/.exec(location.hash);
  if (!match) return null;
  const rest = location.hash.replace(/[?&]?login=[0-9a-f]+/, '');
  history.replaceState(history.state, '', `${location.pathname}${location.search}${rest === '#' ? '' : rest}`);
  return match[1] ?? null;
}

// Trades a login code or the API token for a session; false when the server refused it.
export async function signIn(credential: { code: string } | { token: string }): Promise<boolean> {
  const response = await fetch('/api/session', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    credentials: 'omit',
    body: JSON.stringify(credential),
  });
  if (response.status !== 201) return false;
  const body = (await response.json()) as { session?: string };
  if (!body.session) return false;
  storeSession(body.session);
  return true;
}

// Set once a login code in the address has been tried: every request waits for it, so that the
// first ones already carry the session.
let sessionReady: Promise<unknown> = Promise.resolve();
let codeRefused = false;

export function startSession(): Promise<unknown> {
  const code = takeLoginCode();
  if (code) {
    sessionReady = signIn({ code }).then(
      (ok) => (codeRefused = !ok),
      () => (codeRefused = true),
    );
  }
  return sessionReady;
}

// True when the address's login code was used already or had expired.
export function loginCodeRefused(): boolean {
  return codeRefused;
}

function authorization(): Record<string, string> {
  return memorySession ? { Authorization: `Bearer ${memorySession}` } : {};
}

// A file of the API (a picture, a report) fetched with the session, for showing or saving from a
// blob: an <img> or a link would go without the header.
export async function fetchBlob(path: string): Promise<{ blob: Blob; fileName: string | null }> {
  const response = await send(path, { method: 'GET' });
  return { blob: await response.blob(), fileName: dispositionFileName(response.headers.get('Content-Disposition')) };
}

// The file name a Content-Disposition header gives: RFC 5987's "filename*" (the program's names
// in the user's own script) before the plain "filename".
export function dispositionFileName(header: string | null): string | null {
  if (!header) return null;
  const extended = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header);
  if (extended) {
    try {
      return decodeURIComponent(extended[1]!.trim());
    } catch {
      // a malformed escape: the plain name below
    }
  }
  const plain = /filename\s*=\s*"([^"]*)"/i.exec(header) ?? /filename\s*=\s*([^;]+)/i.exec(header);
  return plain ? plain[1]!.trim() || null : null;
}

// Saves a blob as a file of the given name.
export function saveBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

type Listener = (error: ApiError) => void;
const listeners = new Set<Listener>();

// Called for every failed request; the application uses it to notice a missing access token.
export function onApiError(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export async function errorFromResponse(response: Response): Promise<ApiError> {
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (body && typeof body === 'object') {
    const record = body as Record<string, unknown>;
    if (Array.isArray(record.detail)) {
      return new ApiError(response.status, 'validation', record.detail as ValidationEntry[]);
    }
    if (typeof record.code === 'string') return new ApiError(response.status, record.code);
  }
  if (response.status === 401) return new ApiError(401, 'token_required');
  return new ApiError(response.status, 'server_error');
}

// One request with the session; a failure is told to the listeners and thrown as an ApiError.
async function send(path: string, init: { method: string; headers?: Record<string, string>; body?: string }): Promise<Response> {
  await sessionReady;
  let response: Response;
  try {
    response = await fetch(path, { ...init, headers: { ...authorization(), ...init.headers }, credentials: 'omit' });
  } catch {
    const error = new ApiError(0, 'network');
    listeners.forEach((l) => l(error));
    throw error;
  }
  if (!response.ok) {
    const error = await errorFromResponse(response);
    listeners.forEach((l) => l(error));
    throw error;
  }
  return response;
}

async function request<T>(method: string, path: string, body?: unknown): Promise<T> {
  const response = await send(
    path,
    body === undefined ? { method } : { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) },
  );
  if (response.status === 204) return undefined as T;
  return (await response.json()) as T;
}

export const api = {
  state: () => request<WholeState>('GET', '/api/state'),
  dashboard: () => request<Dashboard>('GET', '/api/dashboard'),
  update: () => request<UpdateResult>('GET', '/api/update'),
  about: () => request<{ html: string }>('GET', '/api/about'),
  saveSettings: (payload: Record<string, unknown>) =>
    request<Settings>('PUT', '/api/settings', payload),
  createTarget: (payload: Record<string, unknown>) =>
    request<Target>('POST', '/api/targets', payload),
  updateTarget: (id: string, payload: Record<string, unknown>) =>
    request<Target>('PUT', `/api/targets/${encodeURIComponent(id)}`, payload),
  setReply: (id: string, replyEnabled: boolean) =>
    request<Target>('PATCH', `/api/targets/${encodeURIComponent(id)}/reply`, { replyEnabled }),
  endTarget: (id: string) =>
    request<Target>('POST', `/api/targets/${encodeURIComponent(id)}/end`, {}),
  reviveTarget: (id: string) =>
    request<Target>('POST', `/api/targets/${encodeURIComponent(id)}/revive`, {}),
  deleteTarget: (id: string) =>
    request<void>('DELETE', `/api/targets/${encodeURIComponent(id)}`),
  exportTarget: (id: string) =>
    request<TargetExport>('GET', `/api/targets/${encodeURIComponent(id)}/export`),
  indicators: (id: string) =>
    request<IndicatorList>('GET', `/api/targets/${encodeURIComponent(id)}/indicators`),
  createCustom: (kind: Kind, payload: Record<string, unknown>) =>
    request<CustomItem>('POST', `/api/catalog/custom/${kind}`, payload),
  updateCustom: (kind: Kind, id: string, payload: Record<string, unknown>) =>
    request<CustomItem>('PUT', `/api/catalog/custom/${kind}/${encodeURIComponent(id)}`, payload),
  deleteCustom: (kind: Kind, id: string) =>
    request<void>('DELETE', `/api/catalog/custom/${kind}/${encodeURIComponent(id)}`),
  monitorStatus: () => request<MonitorSnapshot>('GET', '/api/monitor/status'),
  startMonitor: () => request<MonitorSnapshot>('POST', '/api/monitor/start', {}),
  stopMonitor: () => request<MonitorSnapshot>('POST', '/api/monitor/stop', {}),
  pauseMonitor: (minutes: number) =>
    request<MonitorSnapshot>('POST', '/api/monitor/pause', { minutes }),
  resumeMonitor: () => request<MonitorSnapshot>('POST', '/api/monitor/resume', {}),
  drafts: () => request<DraftList>('GET', '/api/drafts'),
  // Without a text the proposed reply is sent as it is.
  approveDraft: (id: number, text?: string) =>
    request<Draft>('POST', `/api/drafts/${id}/approve`, text === undefined ? {} : { text }),
  discardDraft: (id: number) => request<Draft>('POST', `/api/drafts/${id}/discard`, {}),
};

// The chat screenshot of a live draft, for fetchBlob.
export function draftScreenshotPath(id: number): string {
  return `/api/drafts/${id}/screenshot`;
}
