// Collects items and hands them over once per animation frame, so a stream of
// many small events (tokens) costs one render per frame, not one per event.

export interface FrameBatch<T> {
  push: (item: T) => void;
  /** Hands over what is pending now, without waiting for the frame. */
  flush: () => void;
  /** Drops what is pending and stops the scheduled hand-over. */
  cancel: () => void;
}

type Schedule = (callback: () => void) => () => void;

const nextFrame: Schedule = (callback) => {
  if (typeof requestAnimationFrame === 'function') {
    const handle = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(handle);
  }
  const handle = setTimeout(callback, 16);
  return () => clearTimeout(handle);
};

export function createFrameBatch<T>(deliver: (items: T[]) => void, schedule: Schedule = nextFrame): FrameBatch<T> {
  let pending: T[] = [];
  let cancelScheduled: (() => void) | null = null;

  const flush = () => {
    cancelScheduled?.();
    cancelScheduled = null;
    if (pending.length === 0) return;
    const items = pending;
    pending = [];
    deliver(items);
  };

  return {
    push(item) {
      pending.push(item);
      if (cancelScheduled === null) cancelScheduled = schedule(flush);
    },
    flush,
    cancel() {
      cancelScheduled?.();
      cancelScheduled = null;
      pending = [];
    },
  };
}
