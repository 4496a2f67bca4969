export * from './api/vault';
export { ConflictCopies } from './components/ConflictCopies';
export { ProjectTimeline } from './components/ProjectTimeline';
export { VaultSync } from './components/VaultSync';
