// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createFrameBatch } from './frame-batch';

/** A frame clock the test advances by hand. */
function manualFrames() {
  const pending: Array<() => void> = [];
  const schedule = (callback: () => void) => {
    pending.push(callback);
    return () => {
      const index = pending.indexOf(callback);
      if (index !== -1) pending.splice(index, 1);
    };
  };
  const frame = () => pending.splice(0).forEach((callback) => callback());
  return { schedule, frame, scheduled: () => pending.length };
}

describe('frame batches', () => {
  it('hands over everything pushed in one frame at once, in order', () => {
    const clock = manualFrames();
    const delivered: number[][] = [];
    const batch = createFrameBatch<number>((items) => delivered.push(items), clock.schedule);

    batch.push(1);
    batch.push(2);
    batch.push(3);
    expect(clock.scheduled()).toBe(1);
    clock.frame();
    batch.push(4);
    clock.frame();

    expect(delivered).toEqual([[1, 2, 3], [4]]);
  });

  it('flushes at once on demand and drops what is pending on cancel', () => {
    const clock = manualFrames();
    const delivered: number[][] = [];
    const batch = createFrameBatch<number>((items) => delivered.push(items), clock.schedule);

    batch.push(1);
    batch.flush();
    batch.push(2);
    batch.cancel();
    clock.frame();
    batch.push(3);
    clock.frame();

    expect(delivered).toEqual([[1], [3]]);
  });
});
