import { useEffect, useRef } from 'preact/hooks';

// How often the pages that show live state ask again.
export const POLL_MS = 2000;

// Calls `tick` every `ms` while the page is visible, at once when it becomes visible again, and
// never while it is hidden.
export function useVisiblePolling(tick: () => void, ms: number) {
  const saved = useRef(tick);
  saved.current = tick;
  useEffect(() => {
    let timer: number | undefined;
    const start = () => {
      if (timer !== undefined || document.visibilityState !== 'visible') return;
      saved.current();
      timer = window.setInterval(() => saved.current(), ms);
    };
    const stop = () => {
      if (timer !== undefined) window.clearInterval(timer);
      timer = undefined;
    };
    const onVisibility = () => (document.visibilityState === 'visible' ? start() : stop());
    document.addEventListener('visibilitychange', onVisibility);
    start();
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      stop();
    };
  }, [ms]);
}
