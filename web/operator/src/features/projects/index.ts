import { preloadable } from '../../lib/preloadable';
// What other parts of the app may use from this feature: the dashboard and
// the project view with its data.
export { ProjectsDashboard } from './components/ProjectsDashboard';
// The project view loads when a project is first opened, keeping the
// dashboard's start small.
const projectView = preloadable<Record<string, never>>(() =>
  import('./components/ProjectView').then((module) => ({ default: module.ProjectView })),
);
export const ProjectView = projectView.Component;
/** Loads the project view ahead, for a page that opens on a project. */
export const preloadProjectView = projectView.preload;
export type { ProjectDetail, Stage, OperatorInput, StageState } from './api/projects';
export { projectKeys, useProject } from './hooks/use-projects';
