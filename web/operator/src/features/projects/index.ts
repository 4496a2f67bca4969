export { ProjectsDashboard } from './components/ProjectsDashboard';
export type { ProjectDetail, Stage, OperatorInput, StageState } from './api/projects';
export { projectKeys, useProject } from './hooks/use-projects';
