import type { ReactNode } from 'react';

/** The workspace: a left navigation with the app's name, and the main area. */
export function AppFrame({
  appName,
  nav,
  status,
  children,
}: {
  appName: string;
  nav?: ReactNode;
  /** Small text at the bottom of the navigation (connection state). */
  status?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="o-frame">
      <nav className="o-frame-nav" aria-label="Main">
        <h1 className="o-frame-brand">{appName}</h1>
        {nav}
        {status ? <div className="o-frame-status">{status}</div> : null}
      </nav>
      <main className="o-frame-main">{children}</main>
    </div>
  );
}
