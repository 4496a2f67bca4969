import { lazy } from 'react';
// What other parts of the app may use from this feature: the dashboard and
// the project view with its data.
export { ProjectsDashboard } from './components/ProjectsDashboard';
// The project view loads when a project is first opened, keeping the
// dashboard's start small.
export const ProjectView = lazy(() => import('./components/ProjectView').then((module) => ({ default: module.ProjectView })));
export type { ProjectDetail, Stage, OperatorInput, StageState } from './api/projects';
export { projectKeys, useProject } from './hooks/use-projects';
