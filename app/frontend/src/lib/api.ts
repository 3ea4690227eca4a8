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

async function request<T>(method: string, path: string, body?: unknown): Promise<T> {
  const init: RequestInit = { method, headers: {}, credentials: 'same-origin' };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  let response: Response;
  try {
    response = await fetch(path, init);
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
  drafts: () => request<DraftList>('GET', '/api/drafts'),
  // Without a text the proposed reply is sent as it is.
  approveDraft: (id: number, text?: string) =>
    request<Draft>('POST', `/api/drafts/${id}/approve`, text === undefined ? {} : { text }),
  discardDraft: (id: number) => request<Draft>('POST', `/api/drafts/${id}/discard`, {}),
};

// The chat screenshot of a live draft (the access cookie goes with the picture's request).
export function draftScreenshotUrl(id: number): string {
  return `/api/drafts/${id}/screenshot`;
}
