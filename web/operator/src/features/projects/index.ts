// What other parts of the app may use from this feature: the dashboard and
// the project view with its data.
export { ProjectsDashboard } from './components/ProjectsDashboard';
export { ProjectView } from './components/ProjectView';
export type { ProjectDetail, Stage, OperatorInput, StageState } from './api/projects';
export { projectKeys, useProject } from './hooks/use-projects';
