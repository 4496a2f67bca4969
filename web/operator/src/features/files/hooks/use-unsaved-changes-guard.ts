import { useEffect } from 'react';
import { useBlocker } from 'react-router';
import { leavesUnsavedEdits } from './file-draft';

/**
 * Holds an in-app navigation while there are unsaved edits (the caller asks
 * and then proceeds or stays), and has the browser ask before the page is
 * closed or reloaded.
 */
export function useUnsavedChangesGuard(dirty: boolean) {
  const blocker = useBlocker(({ currentLocation, nextLocation }) =>
    leavesUnsavedEdits(dirty, currentLocation.pathname, nextLocation.pathname),
  );
  useEffect(() => {
    if (!dirty) return;
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      // Older engines show the prompt only when a value is set.
      event.returnValue = 'unsaved';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => window.removeEventListener('beforeunload', onBeforeUnload);
  }, [dirty]);
  return blocker;
}
