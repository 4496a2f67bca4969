export { OutputChanges, OutputFileChanges, useDiffLayout, type DiffLayout } from './components/OutputChanges';
export { getStageDiff, type OutputChange, type StageOutputDiff } from './api/changes';
export { lineDiff, sideBySide, changeCounts, type DiffLine } from './components/line-diff';
