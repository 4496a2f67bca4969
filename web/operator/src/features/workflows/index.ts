import { lazy } from 'react';
// What other parts of the app may use from this feature.
export { listWorkflows, type WorkflowSummary } from './api/workflows';
export { ProjectWorkflowPanel, type OverridableStage } from './components/ProjectWorkflowPanel';
// The catalogue screen loads when first opened.
export const WorkflowsScreen = lazy(() =>
  import('./components/WorkflowsScreen').then((module) => ({ default: module.WorkflowsScreen })),
);
