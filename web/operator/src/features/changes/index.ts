export { OutputChanges, OutputFileChanges } from './components/OutputChanges';
export {
  LayoutChoice,
  LineDiffTable,
  useDiffLayout,
  type DiffLayout,
  type DiffSides,
} from './components/LineDiffView';
export { getStageDiff, type OutputChange, type StageOutputDiff } from './api/changes';
export { lineDiff, sideBySide, changeCounts, type DiffLine } from './components/line-diff';
