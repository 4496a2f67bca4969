import type { ReactNode } from 'react';

export type LightState = 'ok' | 'busy' | 'warn' | 'failed' | 'idle';

/** A coloured dot with its text; the text carries the meaning, the colour repeats it. */
export function StatusLight({ state, children }: { state: LightState; children: ReactNode }) {
  return <span className={`o-light o-light-${state}`}>{children}</span>;
}
