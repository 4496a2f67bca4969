// What other parts of the app may use from this feature.
export { FilesPanel, type CommentCount } from './components/FilesPanel';
export { FileView } from './components/FileView';
export { fileKeys, useProjectFiles } from './hooks/use-files';
export { formatModified } from './api/files';
