import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { fetchCommit, fetchConflictCopies, fetchTimeline, fetchVaultStatus } from '../api/vault';

// Under the project's own key: whatever refreshes a project after a change
// (an approval, a save) refreshes its timeline and conflict copies with it.
export const vaultKeys = {
  status: ['vault', 'status'] as const,
  timeline: (slug: string) => ['projects', slug, 'timeline'] as const,
  commit: (slug: string, commit: string) => ['projects', slug, 'timeline', commit] as const,
  copies: (slug: string) => ['projects', slug, 'conflict-copies'] as const,
};

export function useTimeline(slug: string) {
  return useQuery({ queryKey: vaultKeys.timeline(slug), queryFn: ({ signal }) => fetchTimeline(slug, signal) });
}

export function useCommit(slug: string, commit: string | null) {
  return useQuery({
    queryKey: vaultKeys.commit(slug, commit ?? ''),
    queryFn: ({ signal }) => fetchCommit(slug, commit ?? '', signal),
    enabled: commit !== null,
    // A commit never changes.
    staleTime: Infinity,
  });
}

export function useConflictCopies(slug: string) {
  return useQuery({ queryKey: vaultKeys.copies(slug), queryFn: ({ signal }) => fetchConflictCopies(slug, signal) });
}

/**
 * Where the vault stands against its upstream. A change to any project is
 * committed behind the answer that made it, so the status is asked again
 * whenever project data is refreshed after a change.
 */
export function useVaultStatus() {
  const client = useQueryClient();
  useEffect(
    () =>
      client.getQueryCache().subscribe((event) => {
        if (event.type !== 'updated' || event.action.type !== 'invalidate') return;
        if (event.query.queryKey[0] !== 'projects') return;
        // One read for a burst of invalidations: a read under way is kept.
        void client.invalidateQueries({ queryKey: vaultKeys.status }, { cancelRefetch: false });
      }),
    [client],
  );
  return useQuery({ queryKey: vaultKeys.status, queryFn: ({ signal }) => fetchVaultStatus(signal) });
}
