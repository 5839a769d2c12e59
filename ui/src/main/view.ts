import { useLayoutEffect, useMemo, useRef } from "preact/hooks";

/**
 * Whether the view is still in the page. Answers to commands arrive whenever they arrive: one
 * that comes after the view was torn down (the user changed tabs, the form gave way to the
 * signed-in layout) must leave the view's state alone.
 */
export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useLayoutEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export interface ViewTimer {
  /** Runs `then` after `ms`, in place of any run still pending; nothing once the view is gone. */
  start: (then: () => void, ms: number) => void;
  clear: () => void;
}

/** One pending run at a time, that belongs to the view: cleared with it, never started after it. */
export function useViewTimer(): ViewTimer {
  const alive = useAlive();
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const timer = useMemo<ViewTimer>(() => {
    const clear = () => {
      clearTimeout(pending.current);
      pending.current = undefined;
    };
    return {
      clear,
      start: (then, ms) => {
        clear();
        if (!alive.current) return;
        pending.current = setTimeout(() => {
          pending.current = undefined;
          then();
        }, ms);
      },
    };
  }, []);
  useLayoutEffect(() => timer.clear, []);
  return timer;
}
