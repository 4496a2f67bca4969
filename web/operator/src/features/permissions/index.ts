export { PermissionDialog } from './components/PermissionDialog';
export { usePermissionPrompts, type PermissionPrompts } from './hooks/use-permission-prompts';
