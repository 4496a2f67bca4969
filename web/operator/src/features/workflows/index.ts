// What other parts of the app may use from this feature.
export { listWorkflows, type WorkflowSummary } from './api/workflows';
export { ProjectWorkflowPanel, type OverridableStage } from './components/ProjectWorkflowPanel';
export { WorkflowsScreen } from './components/WorkflowsScreen';
