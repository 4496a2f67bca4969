// What other parts of the app may use from this feature.
export { CommentsPanel, type StageChoice } from './components/CommentsPanel';
export { commentKeys, useCommentCounts } from './hooks/use-comments';
