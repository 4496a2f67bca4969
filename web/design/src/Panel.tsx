import { useId, type ReactNode } from 'react';

/** A titled region of a screen. */
export function Panel({ title, children, actions }: { title: ReactNode; children: ReactNode; actions?: ReactNode }) {
  const id = useId();
  return (
    <section className="o-panel" aria-labelledby={id}>
      <div style={{ display: 'flex', justifyContent: 'space-between', gap: 'var(--space-2)' }}>
        <h2 className="o-panel-title" id={id}>
          {title}
        </h2>
        {actions ? <div>{actions}</div> : null}
      </div>
      {children}
    </section>
  );
}
