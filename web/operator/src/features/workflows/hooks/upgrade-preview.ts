// What an upgrade would do to a project, stage by stage, in the words the
// translator reads: which stages come, go or change and in what, and which of
// the project's own overrides would no longer apply.
import type { StageDifference, UpgradePreview } from '../api/workflows';

const FIELD_WORDS: Record<StageDifference['field_changes'][number], string> = {
  prompt: 'prompt',
  operator_inputs: 'operator inputs',
  goal: 'goal',
  artifacts: 'input or output files',
};

const CHANGE_WORDS: Record<StageDifference['change'], string> = {
  added: 'New stage',
  removed: 'Removed',
  modified: 'Changed',
};

export interface UpgradeRow {
  stageId: string;
  /** The stage's name where the project knows it, else its id. */
  name: string;
  change: StageDifference['change'];
  /** "New stage", "Removed", or "Changed: goal, prompt". */
  description: string;
  /** The project overrides this stage and the target lacks it: the override stops applying. */
  overrideLost: boolean;
}

export interface UpgradeModel {
  from: string;
  to: string;
  rows: UpgradeRow[];
  /** Overridden stages the target lacks that the change list does not name. */
  otherLostOverrides: string[];
  /** Whether the project's current stage is removed, which the server refuses. */
  blocksCurrentStage: boolean;
  summary: string;
}

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

export function describeChange(difference: StageDifference): string {
  if (difference.change !== 'modified' || difference.field_changes.length === 0) return CHANGE_WORDS[difference.change];
  return `${CHANGE_WORDS.modified}: ${difference.field_changes.map((field) => FIELD_WORDS[field] ?? field).join(', ')}`;
}

export function upgradeModel(
  preview: UpgradePreview,
  stageNames: Readonly<Record<string, string>>,
  currentStageId: string | null,
): UpgradeModel {
  const conflicts = new Set(preview.overlay_conflicts);
  const rows = preview.stages_changed.map((difference) => ({
    stageId: difference.stage_id,
    name: stageNames[difference.stage_id] ?? difference.stage_id,
    change: difference.change,
    description: describeChange(difference),
    overrideLost: conflicts.has(difference.stage_id),
  }));
  const named = new Set(rows.map((row) => row.stageId));
  const otherLostOverrides = preview.overlay_conflicts.filter((id) => !named.has(id));
  const blocksCurrentStage = rows.some((row) => row.change === 'removed' && row.stageId === currentStageId);
  const counts = (['added', 'removed', 'modified'] as const)
    .map((change) => [change, rows.filter((row) => row.change === change).length] as const)
    .filter(([, count]) => count > 0)
    .map(([change, count]) =>
      change === 'added' ? `${plural(count, 'stage')} added` : change === 'removed' ? `${count} removed` : `${count} changed`,
    );
  const summary =
    counts.length === 0
      ? `No stage differs between ${preview.from_version} and ${preview.to_version}.`
      : `From ${preview.from_version} to ${preview.to_version}: ${counts.join(', ')}.`;
  return { from: preview.from_version, to: preview.to_version, rows, otherLostOverrides, blocksCurrentStage, summary };
}
