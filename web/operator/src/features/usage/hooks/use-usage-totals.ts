import { useQueries } from '@tanstack/react-query';
import { fetchStageUsage } from '../api/usage';
import { addTotals, createLimiter, noUsage, sumUsage, type UsageTotals } from './usage-totals';

// Every screen's history reads share two connections; streams need the rest.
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
  const results = useQueries({
    queries: stageIds.map((stageId) => ({
      queryKey: [...usageKeys.project(slug), stageId, marker],
      queryFn: ({ signal }: { signal: AbortSignal }) =>
        limit(() => fetchStageUsage(slug, stageId, signal)).then(sumUsage),
      staleTime: Infinity,
      enabled,
    })),
  });
  const stages = new Map<string, UsageTotals>();
  let total = noUsage;
  let error: Error | null = null;
  results.forEach((result, index) => {
    if (result.data) {
      stages.set(stageIds[index]!, result.data);
      total = addTotals(total, result.data);
    }
    if (result.error && !error) error = result.error;
  });
  return { stages, total, pending: results.some((result) => result.isPending), error };
}
