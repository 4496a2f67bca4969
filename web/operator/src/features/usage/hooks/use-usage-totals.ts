import { useQuery } from '@tanstack/react-query';
import { fetchProjectUsage } from '../api/usage';
import { addTotals, createLimiter, noUsage, sumUsage, type UsageTotals } from './usage-totals';

// Every screen's usage reads share two connections; streams need the rest.
const limit = createLimiter(2);

export const usageKeys = {
  project: (slug: string) => ['usage', slug] as const,
};

export interface ProjectUsage {
  /** Per stage id, in the order asked; absent while loading or after a failure. */
  stages: Map<string, UsageTotals>;
  total: UsageTotals;
  pending: boolean;
  error: Error | null;
}

/**
 * The project's usage summed from the histories of `stageIds`. `marker`
 * changes when a run of the project ends (its end time), so the sums are read
 * again exactly then.
 */
export function useProjectUsage(slug: string, stageIds: readonly string[], marker: string, enabled = true): ProjectUsage {
  const result = useQuery({
    queryKey: [...usageKeys.project(slug), marker],
    queryFn: ({ signal }: { signal: AbortSignal }) => limit(() => fetchProjectUsage(slug, signal)),
    staleTime: Infinity,
    enabled,
  });
  const stages = new Map<string, UsageTotals>();
  let total = noUsage;
  if (result.data) {
    for (const stageId of stageIds) {
      const totals = sumUsage(result.data.get(stageId) ?? []);
      stages.set(stageId, totals);
      total = addTotals(total, totals);
    }
  }
  return { stages, total, pending: result.isPending && enabled, error: result.error };
}
