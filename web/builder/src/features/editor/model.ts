// The workflow draft as the editor holds it, and the pure rules the editor
// follows: where stages move, which file names and ids a save will give them,
// how option text becomes a select's options, and where a save stands.

export type InputType = 'short_text' | 'long_text' | 'select' | 'file_upload';
export type CapabilityPack = 'documents' | 'documents-with-web' | 'documents-with-code';

export const INPUT_TYPES: Array<{ value: InputType; label: string }> = [
  { value: 'short_text', label: 'Short text' },
  { value: 'long_text', label: 'Long text' },
  { value: 'select', label: 'Choice from a list' },
  { value: 'file_upload', label: 'File' },
];

export const CAPABILITY_PACKS: Array<{ value: CapabilityPack; label: string }> = [
  { value: 'documents', label: 'Documents' },
  { value: 'documents-with-web', label: 'Documents with web' },
  { value: 'documents-with-code', label: 'Documents with code' },
];

export interface OperatorInput {
  id?: string;
  key: string;
  label: string;
  type: InputType;
  required: boolean;
  options: string[];
}

export interface Stage {
  id?: string;
  name: string;
  goal: string;
  prompt: string;
  operator_inputs: OperatorInput[];
  artifact_inputs: string[];
  artifact_outputs: string[];
  gate: boolean;
  capability_pack_override: string | null;
}

export interface Workflow {
  id: string;
  name: string;
  description: string;
  schema_version: number;
  capability_pack: CapabilityPack;
  created: string;
  updated: string;
  stages: Stage[];
}

export interface WorkflowSummary {
  id: string;
  name: string;
  description: string;
  stage_count: number;
  updated: string;
}

export interface VersionRow {
  version: string;
  pin_count: number;
  pinned_projects: string[];
}

/**
 * The stage's key while the author edits: stable across renames and moves, so
 * the list, drag and drop and the open stage keep following the same stage.
 */
export interface EditorStage extends Stage {
  key: string;
}

let nextKey = 0;
export function stageKey(): string {
  nextKey += 1;
  return `stage-${nextKey}`;
}

export function emptyStage(name: string): EditorStage {
  return {
    key: stageKey(),
    name,
    goal: '',
    prompt: '',
    operator_inputs: [],
    artifact_inputs: [],
    artifact_outputs: [],
    gate: false,
    capability_pack_override: null,
  };
}

export function emptyInput(existing: OperatorInput[]): OperatorInput {
  let n = existing.length + 1;
  while (existing.some((input) => input.key === `input_${n}`)) n += 1;
  return { key: `input_${n}`, label: `Input ${n}`, type: 'short_text', required: false, options: [] };
}

// ---- File names and ids -------------------------------------------------

function isKept(c: string): boolean {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c === '_' || c === '-';
}

/**
 * The part of a stage file's name that comes from the stage's name, by the
 * writer's own rule: ASCII letters lower-cased; letters, digits, "_" and "-"
 * kept; every run of anything else one "-"; "-" and "_" cut from both ends;
 * "untitled" when nothing is left.
 */
export function nameSlug(name: string): string {
  let slug = '';
  let pendingDash = false;
  for (const raw of name) {
    const c = raw >= 'A' && raw <= 'Z' ? raw.toLowerCase() : raw;
    if (isKept(c)) {
      if (pendingDash) slug += '-';
      pendingDash = false;
      slug += c;
    } else {
      pendingDash = true;
    }
  }
  slug = slug.replace(/^[-_]+/, '').replace(/[-_]+$/, '');
  return slug === '' ? 'untitled' : slug;
}

/** The file names a save writes, in order: "01-intake.md", …, "100-x.md". */
export function stageFileNames(names: string[]): string[] {
  return names.map((name, index) => `${String(index + 1).padStart(2, '0')}-${nameSlug(name)}.md`);
}

export interface StagePreview {
  fileName: string;
  stageId: string;
  inputIds: string[];
}

/** What each stage will be called once saved: its file, its id and its inputs' ids. */
export function previewStages(stages: Array<Pick<Stage, 'name' | 'operator_inputs'>>): StagePreview[] {
  const names = stageFileNames(stages.map((stage) => stage.name));
  return stages.map((stage, index) => {
    const fileName = names[index]!;
    const stem = fileName.slice(0, -'.md'.length);
    return {
      fileName,
      stageId: `stg::${stem}`,
      inputIds: stage.operator_inputs.map((input) => `oi::${stem}::${input.key}`),
    };
  });
}

/** A workflow id proposed from its name: lower-case letters, digits and "-", starting with a letter. */
export function proposeWorkflowId(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^[^a-z]+/, '')
    .replace(/-+$/, '');
}

export const WORKFLOW_ID_PATTERN = /^[a-z][a-z0-9-]*$/;
export const INPUT_KEY_PATTERN = /^[a-z][a-z0-9_]*$/;

// ---- Moving stages --------------------------------------------------------

/** The list with the item at `from` moved to `to`; the same list when either is outside it. */
export function moveItem<T>(items: readonly T[], from: number, to: number): T[] {
  if (from === to || from < 0 || to < 0 || from >= items.length || to >= items.length) return [...items];
  const result = [...items];
  const [moved] = result.splice(from, 1);
  result.splice(to, 0, moved as T);
  return result;
}

export type MoveKey = 'ArrowUp' | 'ArrowDown' | 'Home' | 'End';

/** Where a keyboard move takes the item at `index` among `count`; null when it stays. */
export function keyboardTarget(index: number, count: number, key: MoveKey): number | null {
  const target =
    key === 'ArrowUp' ? index - 1 : key === 'ArrowDown' ? index + 1 : key === 'Home' ? 0 : count - 1;
  if (target < 0 || target >= count || target === index) return null;
  return target;
}

// ---- Input options -------------------------------------------------------

/** Option text, one option a line, as the list a select offers: trimmed, blank lines and repeats left out. */
export function parseOptions(text: string): string[] {
  const seen = new Set<string>();
  const options: string[] = [];
  for (const line of text.split('\n')) {
    const option = line.trim();
    if (option === '' || seen.has(option)) continue;
    seen.add(option);
    options.push(option);
  }
  return options;
}

/** An input changed to `type`: only a select keeps options. */
export function withType(input: OperatorInput, type: InputType): OperatorInput {
  return { ...input, type, options: type === 'select' ? input.options : [] };
}

/** What is wrong with an input before the server is asked, or null. */
export function inputProblem(input: OperatorInput, siblings: OperatorInput[]): string | null {
  if (!INPUT_KEY_PATTERN.test(input.key)) {
    return 'The key starts with a lower-case letter and holds only lower-case letters, digits and "_".';
  }
  if (siblings.filter((other) => other.key === input.key).length > 1) return `Another input of this stage has the key "${input.key}".`;
  if (input.type === 'select' && input.options.length === 0) return 'A choice from a list needs at least one option.';
  return null;
}

/** Paths one a line as a list, blank lines left out. */
export function parseLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

// ---- Editor state <-> stored record ----------------------------------------

export function toEditorStages(stages: Stage[]): EditorStage[] {
  return stages.map((stage) => ({ ...stage, key: stageKey() }));
}

/**
 * The body a save sends: stages in order without the editor's keys, each
 * carrying the ids its new position and name give it (the record requires
 * them; the stored form derives them the same way).
 */
export function toRecord(workflow: Omit<Workflow, 'stages'>, stages: EditorStage[]): Workflow {
  const previews = previewStages(stages);
  return {
    ...workflow,
    stages: stages.map(({ key: _key, ...stage }, index) => ({
      ...stage,
      id: previews[index]!.stageId,
      operator_inputs: stage.operator_inputs.map((input, inputIndex) => ({
        ...input,
        id: previews[index]!.inputIds[inputIndex]!,
        options: input.type === 'select' ? input.options : [],
      })),
    })),
  };
}

/** Local date and time as the server writes them, without a zone. */
export function localDateTime(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return (
    `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}` +
    `T${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}`
  );
}

// ---- Validation answers -------------------------------------------------

export interface Issue {
  loc: Array<string | number>;
  msg: string;
}

/**
 * A 422 answer's issues by the field they name, as "name", "stages.1.goal",
 * "stages.0.operator_inputs.2.key"; the body's own prefix dropped.
 */
export function issuesByField(detail: unknown): Map<string, string[]> {
  const byField = new Map<string, string[]>();
  if (!Array.isArray(detail)) return byField;
  for (const item of detail) {
    if (typeof item !== 'object' || item === null || typeof (item as Issue).msg !== 'string') continue;
    const loc = Array.isArray((item as Issue).loc) ? [...(item as Issue).loc] : [];
    if (loc[0] === 'body') loc.shift();
    const field = loc.join('.');
    byField.set(field, [...(byField.get(field) ?? []), (item as Issue).msg]);
  }
  return byField;
}

/** The issues of a stage's fields, by the stage's own field names ("goal", "operator_inputs.0.key"). */
export function stageIssues(byField: Map<string, string[]>, index: number): Map<string, string[]> {
  const prefix = `stages.${index}`;
  const result = new Map<string, string[]>();
  for (const [field, messages] of byField) {
    if (field === prefix) result.set('', messages);
    else if (field.startsWith(`${prefix}.`)) result.set(field.slice(prefix.length + 1), messages);
  }
  return result;
}

// ---- Where a save stands -------------------------------------------------

export type SaveState =
  | { kind: 'idle' }
  | { kind: 'saving' }
  | { kind: 'saved'; at: string }
  | { kind: 'invalid'; issues: Map<string, string[]> }
  | { kind: 'failed'; message: string }
  /** The stored draft changed since it was loaded; the author chooses. */
  | { kind: 'conflict'; message: string }
  /** The author kept the edits to copy from; a save would replace the other change. */
  | { kind: 'kept'; message: string };

export type SaveEvent =
  | { type: 'edit' }
  | { type: 'start' }
  | { type: 'stored'; updated: string }
  | { type: 'refused'; status: number; message: string; detail: unknown }
  | { type: 'keep' }
  | { type: 'reload' };

/** The next save state; a conflict is left only by the author's choice, never by an edit. */
export function nextSaveState(state: SaveState, event: SaveEvent): SaveState {
  switch (event.type) {
    case 'edit':
      return state.kind === 'saved' || state.kind === 'failed' ? { kind: 'idle' } : state;
    case 'start':
      return state.kind === 'conflict' ? state : { kind: 'saving' };
    case 'stored':
      return { kind: 'saved', at: event.updated };
    case 'refused':
      if (event.status === 409) return { kind: 'conflict', message: event.message };
      if (event.status === 422) return { kind: 'invalid', issues: issuesByField(event.detail) };
      return { kind: 'failed', message: event.message };
    case 'keep':
      return state.kind === 'conflict' ? { kind: 'kept', message: state.message } : state;
    case 'reload':
      return { kind: 'idle' };
  }
}

/** What a save sends as If-Match: the `updated` the author loaded. */
export function saveCondition(loadedUpdated: string): string {
  return `"${loadedUpdated}"`;
}
