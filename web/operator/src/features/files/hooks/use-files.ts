import { useQuery } from '@tanstack/react-query';
import { listFiles, readFile } from '../api/files';

export const fileKeys = {
  list: (slug: string) => ['files', slug] as const,
  text: (slug: string, name: string) => ['files', slug, 'text', name] as const,
};

export function useProjectFiles(slug: string) {
  return useQuery({ queryKey: fileKeys.list(slug), queryFn: ({ signal }) => listFiles(slug, signal) });
}

export function useFileText(slug: string, name: string) {
  return useQuery({
    queryKey: fileKeys.text(slug, name),
    queryFn: ({ signal }) => readFile(slug, name, signal),
    // An open editor must not be refreshed under the translator's hands.
    refetchOnWindowFocus: false,
    staleTime: Infinity,
  });
}
