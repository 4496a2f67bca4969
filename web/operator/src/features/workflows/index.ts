export { listWorkflows, type WorkflowSummary } from './api/workflows';
