import { describe, expect, it } from 'vitest';
import type { UpgradePreview } from '../api/workflows';
import { upgradeModel } from './upgrade-preview';

const preview = (more: Partial<UpgradePreview>): UpgradePreview => ({
  from_version: 'v1',
  to_version: 'v2',
  stages_changed: [],
  overlay_conflicts: [],
  ...more,
});

const names = { 'stg::01-draft': 'Draft', 'stg::02-review': 'Review' };

describe('the upgrade preview', () => {
  it('says so when no stage differs', () => {
    const model = upgradeModel(preview({}), names, 'stg::01-draft');
    expect(model.rows).toEqual([]);
    expect(model.summary).toBe('No stage differs between v1 and v2.');
  });

  it('lists each stage in the server order with what changes, in words', () => {
    const model = upgradeModel(
      preview({
        stages_changed: [
          { stage_id: 'stg::03-signoff', change: 'added', field_changes: [] },
          { stage_id: 'stg::02-review', change: 'removed', field_changes: [] },
          { stage_id: 'stg::01-draft', change: 'modified', field_changes: ['prompt', 'operator_inputs', 'goal', 'artifacts'] },
        ],
      }),
      names,
      'stg::01-draft',
    );
    expect(model.rows.map((row) => [row.name, row.description])).toEqual([
      ['stg::03-signoff', 'New stage'],
      ['Review', 'Removed'],
      ['Draft', 'Changed: prompt, operator inputs, goal, input or output files'],
    ]);
    expect(model.summary).toBe('From v1 to v2: 1 stage added, 1 removed, 1 changed.');
  });

  it.each([
    {
      why: 'an override on a removed stage is marked on its row',
      conflicts: ['stg::02-review'],
      lostOnRows: ['stg::02-review'],
      other: [],
    },
    {
      why: 'an override the change list does not name is listed apart',
      conflicts: ['stg::09-old'],
      lostOnRows: [],
      other: ['stg::09-old'],
    },
  ])('$why', ({ conflicts, lostOnRows, other }) => {
    const model = upgradeModel(
      preview({ stages_changed: [{ stage_id: 'stg::02-review', change: 'removed', field_changes: [] }], overlay_conflicts: conflicts }),
      names,
      null,
    );
    expect(model.rows.filter((row) => row.overrideLost).map((row) => row.stageId)).toEqual(lostOnRows);
    expect(model.otherLostOverrides).toEqual(other);
  });

  it.each([
    { current: 'stg::02-review', blocks: true },
    { current: 'stg::01-draft', blocks: false },
    { current: null, blocks: false },
  ])('the current stage $current being removed blocks: $blocks', ({ current, blocks }) => {
    const model = upgradeModel(
      preview({ stages_changed: [{ stage_id: 'stg::02-review', change: 'removed', field_changes: [] }] }),
      names,
      current,
    );
    expect(model.blocksCurrentStage).toBe(blocks);
  });
});
