import { describe, expect, it } from 'vitest';
import {
  emptyStage,
  inputProblem,
  issuesByField,
  keyboardTarget,
  moveItem,
  nameSlug,
  nextSaveState,
  parseOptions,
  previewStages,
  proposeWorkflowId,
  stageFileNames,
  stageIssues,
  toRecord,
  withType,
  type MoveKey,
  type OperatorInput,
  type SaveState,
} from './model';

describe('the stage file names a save produces', () => {
  it('matches the writer on the names its own tests use', () => {
    // The same names, in the same positions, as the server's writer is tested with.
    expect(
      stageFileNames(['Intake & Scoping', '  ', '!!!', 'Review', 'Review', '3D Models', '--Über_draft--', 'a__b  c']),
    ).toEqual([
      '01-intake-scoping.md',
      '02-untitled.md',
      '03-untitled.md',
      '04-review.md',
      '05-review.md',
      '06-3d-models.md',
      '07-ber_draft.md',
      '08-a__b-c.md',
    ]);
    expect(stageFileNames(Array.from({ length: 100 }, () => 'x')).at(-1)).toBe('100-x.md');
  });

  it.each([
    ['Intake', 'intake'],
    ['QA review', 'qa-review'],
    ['Draft  (v2)', 'draft-v2'],
    ['_private_', 'private'],
    ['-_-', 'untitled'],
    ['', 'untitled'],
    ['Ärger', 'rger'],
    ['a-b', 'a-b'],
    ['Tab\there', 'tab-here'],
    ['日本語 notes', 'notes'],
    ['notes 日本語 more', 'notes-more'],
  ])('%j becomes the slug %j', (name, slug) => {
    expect(nameSlug(name)).toBe(slug);
  });

  it('derives stage and input ids from the file names, following order and renames', () => {
    const intake = { ...emptyStage('Intake'), operator_inputs: [{ key: 'client', label: 'Client', type: 'short_text' as const, required: true, options: [] }] };
    const draft = emptyStage('Draft');
    expect(previewStages([intake, draft])).toEqual([
      { fileName: '01-intake.md', stageId: 'stg::01-intake', inputIds: ['oi::01-intake::client'] },
      { fileName: '02-draft.md', stageId: 'stg::02-draft', inputIds: [] },
    ]);
    const moved = previewStages(moveItem([intake, { ...draft, name: 'First draft' }], 1, 0));
    expect(moved.map((stage) => stage.stageId)).toEqual(['stg::01-first-draft', 'stg::02-intake']);
    expect(moved[1]!.inputIds).toEqual(['oi::02-intake::client']);
  });
});

describe('moving stages', () => {
  const stages = ['a', 'b', 'c', 'd'];

  it.each([
    [0, 2, ['b', 'c', 'a', 'd']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [1, 1, ['a', 'b', 'c', 'd']],
    [1, 9, ['a', 'b', 'c', 'd']],
    [-1, 0, ['a', 'b', 'c', 'd']],
  ])('moving %i to %i gives %j and leaves the original alone', (from, to, expected) => {
    expect(moveItem(stages, from, to)).toEqual(expected);
    expect(stages).toEqual(['a', 'b', 'c', 'd']);
  });

  it.each<[number, MoveKey, number | null]>([
    [1, 'ArrowUp', 0],
    [0, 'ArrowUp', null],
    [2, 'ArrowDown', 3],
    [3, 'ArrowDown', null],
    [2, 'Home', 0],
    [0, 'Home', null],
    [1, 'End', 3],
    [3, 'End', null],
  ])('from %i, %s goes to %j', (index, key, target) => {
    expect(keyboardTarget(index, 4, key)).toBe(target);
  });
});

describe('operator inputs', () => {
  const input = (over: Partial<OperatorInput>): OperatorInput => ({
    key: 'tone',
    label: 'Tone',
    type: 'select',
    required: false,
    options: ['formal'],
    ...over,
  });

  it('reads options one a line, trimmed, without blanks or repeats', () => {
    expect(parseOptions(' formal \n\nfriendly\nformal\n  \nplain')).toEqual(['formal', 'friendly', 'plain']);
    expect(parseOptions('')).toEqual([]);
  });

  it('keeps options only while the input is a choice from a list', () => {
    expect(withType(input({}), 'short_text').options).toEqual([]);
    expect(withType(input({}), 'select').options).toEqual(['formal']);
    const stage = { ...emptyStage('S'), id: 'stg::04-old', operator_inputs: [input({ type: 'long_text', options: ['stale'] })] };
    const record = toRecord(
      { id: 'w', name: 'W', description: '', schema_version: 1, capability_pack: 'documents', created: 'c', updated: 'u' },
      [stage],
    );
    expect(record.stages[0]!.operator_inputs[0]!.options).toEqual([]);
    expect(record.stages[0]).not.toHaveProperty('key');
    // The record requires ids; a moved or renamed stage carries its new ones, not the loaded ones.
    expect(record.stages[0]!.id).toBe('stg::01-s');
    expect(record.stages[0]!.operator_inputs[0]!.id).toBe('oi::01-s::tone');
  });

  it.each([
    ['a valid choice', input({}), [], null],
    ['an upper-case key', input({ key: 'Tone' }), [], /lower-case letter/],
    ['a key starting with a digit', input({ key: '1tone' }), [], /lower-case letter/],
    ['a key with "-"', input({ key: 'my-tone' }), [], /lower-case letter/],
    ['a key another input has', input({}), [input({ label: 'Other' })], /Another input/],
    ['a choice without options', input({ options: [] }), [], /at least one option/],
    ['a text without options', input({ type: 'short_text', options: [] }), [], null],
  ])('%s: %s', (_case, subject, others, problem) => {
    const result = inputProblem(subject, [subject, ...others]);
    if (problem === null) expect(result).toBeNull();
    else expect(result).toMatch(problem);
  });
});

describe('validation answers', () => {
  const detail = [
    { loc: ['body', 'name'], msg: 'Field required', type: 'missing' },
    { loc: ['body', 'stages', 1, 'operator_inputs', 0, 'key'], msg: 'String should match pattern', type: 'value_error' },
    { loc: ['body', 'stages', 1, 'operator_inputs', 0, 'key'], msg: 'Second rule', type: 'value_error' },
    { loc: ['body', 'stages', 0, 'artifact_outputs', 0], msg: 'Artifact path must be relative', type: 'value_error' },
    { loc: ['body', 'stages', 10, 'goal'], msg: 'Not stage 1', type: 'value_error' },
  ];

  it('places every rule beside the field it names, one message each', () => {
    const byField = issuesByField(detail);
    expect(byField.get('name')).toEqual(['Field required']);
    expect(byField.get('stages.1.operator_inputs.0.key')).toEqual(['String should match pattern', 'Second rule']);
    expect([...stageIssues(byField, 1)]).toEqual([['operator_inputs.0.key', ['String should match pattern', 'Second rule']]]);
    expect([...stageIssues(byField, 0)]).toEqual([['artifact_outputs.0', ['Artifact path must be relative']]]);
  });

  it('reads a detail that is not a list of rules as no rules', () => {
    expect(issuesByField('Path id mismatch').size).toBe(0);
    expect(issuesByField([{ nothing: true }]).size).toBe(0);
  });
});

describe('where a save stands', () => {
  const run = (events: Parameters<typeof nextSaveState>[1][], from: SaveState = { kind: 'idle' }) =>
    events.reduce(nextSaveState, from);

  it.each<[string, Parameters<typeof nextSaveState>[1][], SaveState['kind']]>([
    ['a stored save', [{ type: 'start' }, { type: 'stored', updated: 't' }], 'saved'],
    ['an edit after saving', [{ type: 'start' }, { type: 'stored', updated: 't' }, { type: 'edit' }], 'idle'],
    ['a draft changed elsewhere', [{ type: 'start' }, { type: 'refused', status: 409, message: 'm', detail: 'm' }], 'conflict'],
    ['edits while the conflict is open', [{ type: 'refused', status: 409, message: 'm', detail: 'm' }, { type: 'edit' }, { type: 'start' }], 'conflict'],
    ['keeping the edits', [{ type: 'refused', status: 409, message: 'm', detail: 'm' }, { type: 'keep' }], 'kept'],
    ['edits after keeping', [{ type: 'refused', status: 409, message: 'm', detail: 'm' }, { type: 'keep' }, { type: 'edit' }], 'kept'],
    ['reloading the stored draft', [{ type: 'refused', status: 409, message: 'm', detail: 'm' }, { type: 'reload' }], 'idle'],
    ['broken rules', [{ type: 'start' }, { type: 'refused', status: 422, message: 'm', detail: [] }], 'invalid'],
    ['edits keep the broken rules shown', [{ type: 'refused', status: 422, message: 'm', detail: [] }, { type: 'edit' }], 'invalid'],
    ['another refusal', [{ type: 'start' }, { type: 'refused', status: 400, message: 'm', detail: 'm' }], 'failed'],
    ['keep without a conflict', [{ type: 'keep' }], 'idle'],
  ])('%s', (_case, events, kind) => {
    expect(run(events).kind).toBe(kind);
  });

  it('keeps the server words of the conflict when the edits are kept', () => {
    const state = run([{ type: 'refused', status: 409, message: "Workflow 'w' was changed elsewhere", detail: '' }, { type: 'keep' }]);
    expect(state).toEqual({ kind: 'kept', message: "Workflow 'w' was changed elsewhere" });
  });
});

describe('a new workflow id from its name', () => {
  it.each([
    ['Client brief', 'client-brief'],
    ['  2024 Annual_Report!! ', 'annual-report'],
    ['Über QA', 'ber-qa'],
    ['123', ''],
  ])('%j proposes %j', (name, id) => {
    expect(proposeWorkflowId(name)).toBe(id);
  });
});
