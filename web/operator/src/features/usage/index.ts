export { toUsageEvent, type UsageEvent } from './api/usage';
export { ProjectUsagePanel, UsageCell, UsageLine, type UsageStage } from './components/Usage';
export { totalsOf } from './hooks/usage-totals';
