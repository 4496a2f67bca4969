// What other parts of the app may use from this feature: the run of a stage
// (its stream, transcript, approval and stop) and the live state of every
// run on the page.
export {
  OVERRIDE_REASON_MAX,
  REVERT_REASON_MAX,
  saveStageInputs,
  type GateBlocked,
  type RunEvent,
} from './api/runs';
export { ApprovePanel } from './components/ApprovePanel';
export { HistoryPanel } from './components/HistoryPanel';
export { PromptPanel } from './components/PromptPanel';
export { ActiveRunsNav, LiveRunsProvider, NotificationSettingControl } from './components/RunsNav';
export { Transcript } from './components/Transcript';
export { isActive, latestRunOf, runAskingFor, type LiveRun } from './hooks/live-runs';
export { askOnFirstRun } from './hooks/notifications';
export { setRunStatus, useRunStatuses, type RunStatus } from './hooks/run-status';
export { LiveRunsContext, useLiveRuns, type LiveRuns } from './hooks/use-live-runs';
export { useStageActions, type StageActions } from './hooks/use-stage-actions';
export { useStageStream, type StageStream } from './hooks/use-stage-stream';
export { useStopRun } from './hooks/use-stop-run';
