import type { ReactNode } from 'react';

export type BannerTone = 'info' | 'ok' | 'warn' | 'danger';

export interface BannerProps {
  tone?: BannerTone;
  title?: ReactNode;
  children?: ReactNode;
  /** Buttons that say what to do next. */
  actions?: ReactNode;
  /** "alert" for errors that need attention now; "status" for quiet news. */
  role?: 'alert' | 'status';
  'aria-label'?: string;
}

/** A message across the content: errors, hints and states of the page. */
export function Banner({ tone = 'info', title, children, actions, role, ...rest }: BannerProps) {
  return (
    <div className={`o-banner o-banner-${tone}`} role={role} aria-label={rest['aria-label']}>
      {title ? <p className="o-banner-title">{title}</p> : null}
      {children}
      {actions ? <div className="o-dialog-actions">{actions}</div> : null}
    </div>
  );
}
