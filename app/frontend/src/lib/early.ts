import { api } from './api';
import type { Dashboard, MonitorSnapshot, WholeState } from './types';

interface Early {
  state: Promise<WholeState>;
  status: Promise<MonitorSnapshot>;
  dashboard: Promise<Dashboard>;
}

let early: Partial<Early> = {};

// Asks for what the first page shows before the components mount; each answer is handed out once,
// and later reads ask the API afresh.
export function startEarlyRequests(): void {
  early = { state: api.state(), status: api.monitorStatus(), dashboard: api.dashboard() };
  // A failure is reported to whoever takes the answer; none is left unhandled meanwhile.
  Object.values(early).forEach((p) => p?.catch(() => undefined));
}

export function takeEarly<K extends keyof Early>(key: K, fresh: () => Early[K]): Early[K] {
  const pending = early[key];
  delete early[key];
  return (pending as Early[K] | undefined) ?? fresh();
}
