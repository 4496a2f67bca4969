import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { createProject, deleteProject, getProject, listProjects, type NewProject } from '../api/projects';

export const projectKeys = {
  all: ['projects'] as const,
  detail: (slug: string) => ['projects', slug] as const,
};

export function useProjectList() {
  return useQuery({ queryKey: projectKeys.all, queryFn: ({ signal }) => listProjects(signal) });
}

export function useProject(slug: string) {
  return useQuery({ queryKey: projectKeys.detail(slug), queryFn: ({ signal }) => getProject(slug, signal) });
}

export function useCreateProject() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (project: NewProject) => createProject(project),
    // The catalogue's pins change with every new project.
    onSuccess: () =>
      Promise.all([
        client.invalidateQueries({ queryKey: projectKeys.all }),
        client.invalidateQueries({ queryKey: ['workflows'] }),
      ]),
  });
}

export function useDeleteProject() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (slug: string) => deleteProject(slug),
    onSuccess: () =>
      Promise.all([
        client.invalidateQueries({ queryKey: projectKeys.all }),
        client.invalidateQueries({ queryKey: ['workflows'] }),
      ]),
  });
}
