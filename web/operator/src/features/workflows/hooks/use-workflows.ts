import { useQuery } from '@tanstack/react-query';
import { listAvailablePlaybooks, listOverrides, listVersions, listWorkflows } from '../api/workflows';

export const workflowKeys = {
  all: ['workflows'] as const,
  list: ['workflows', 'list'] as const,
  versions: (id: string) => ['workflows', 'versions', id] as const,
  playbooks: ['workflows', 'playbooks'] as const,
  overrides: (slug: string) => ['workflows', 'overrides', slug] as const,
};

export function useWorkflowList() {
  return useQuery({ queryKey: workflowKeys.list, queryFn: ({ signal }) => listWorkflows(signal) });
}

export function useVersions(id: string | null) {
  return useQuery({
    queryKey: workflowKeys.versions(id ?? ''),
    queryFn: ({ signal }) => listVersions(id ?? '', signal),
    enabled: id !== null,
    // Pins change whenever a project is created, upgraded or deleted.
    staleTime: 0,
  });
}

export function useAvailablePlaybooks() {
  return useQuery({ queryKey: workflowKeys.playbooks, queryFn: ({ signal }) => listAvailablePlaybooks(signal) });
}

export function useOverrides(slug: string) {
  return useQuery({ queryKey: workflowKeys.overrides(slug), queryFn: ({ signal }) => listOverrides(slug, signal) });
}

/** The workflow id and pin of a reference such as "acme@v2" or "acme@draft"; null for others. */
export function splitRef(ref: string | null): { id: string; pin: string } | null {
  if (!ref) return null;
  const match = /^([a-z][a-z0-9_-]*)@(v\d+|draft)$/.exec(ref);
  return match ? { id: match[1]!, pin: match[2]! } : null;
}
