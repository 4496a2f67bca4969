// One stage's fields: name, goal, prompt, operator inputs, artifact inputs
// and outputs, gate and capability pack; the server's validation answers
// beside the field they name.
import { Button, SelectField, TextAreaField, TextField } from '@orvik/design';
import { lazy, Suspense, useEffect, useState } from 'react';
import { ListField } from './ListField';
import {
  CAPABILITY_PACKS,
  emptyInput,
  INPUT_TYPES,
  inputProblem,
  parseLines,
  parseOptions,
  withType,
  type EditorStage,
  type InputType,
  type OperatorInput,
  type StagePreview,
} from './model';

const MarkdownEditor = lazy(() => import('./MarkdownEditor'));

function usePrefersDark(): boolean {
  const query = '(prefers-color-scheme: dark)';
  const [dark, setDark] = useState(() => window.matchMedia?.(query).matches ?? false);
  useEffect(() => {
    const list = window.matchMedia?.(query);
    if (!list) return;
    const onChange = () => setDark(list.matches);
    list.addEventListener('change', onChange);
    return () => list.removeEventListener('change', onChange);
  }, []);
  return dark;
}

function joined(messages: string[] | undefined): string | undefined {
  return messages && messages.length > 0 ? messages.join(' ') : undefined;
}

function InputEditor({
  input,
  index,
  siblings,
  issues,
  inputId,
  onChange,
  onRemove,
}: {
  input: OperatorInput;
  index: number;
  siblings: OperatorInput[];
  issues: Map<string, string[]>;
  inputId: string;
  onChange: (input: OperatorInput) => void;
  onRemove: () => void;
}) {
  const at = (field: string) => joined(issues.get(`operator_inputs.${index}.${field}`));
  const problem = inputProblem(input, siblings);
  const name = input.label.trim() || input.key || `input ${index + 1}`;
  return (
    <fieldset className="input-editor">
      <legend>
        Input {index + 1}: {name} <span className="muted mono small">{inputId}</span>
      </legend>
      <div className="grid-2">
        <TextField
          label="Key"
          value={input.key}
          className="mono"
          spellCheck={false}
          error={at('key') ?? (problem && !problem.startsWith('A choice') ? problem : undefined)}
          onChange={(event) => onChange({ ...input, key: event.target.value })}
        />
        <TextField
          label="Label"
          value={input.label}
          error={at('label')}
          onChange={(event) => onChange({ ...input, label: event.target.value })}
        />
        <SelectField
          label="Type"
          options={INPUT_TYPES}
          value={input.type}
          error={at('type')}
          onChange={(event) => onChange(withType(input, event.target.value as InputType))}
        />
        <label className="checkbox">
          <input
            type="checkbox"
            checked={input.required}
            onChange={(event) => onChange({ ...input, required: event.target.checked })}
          />
          Required
        </label>
      </div>
      {input.type === 'select' ? (
        <ListField
          label="Options, one a line"
          items={input.options}
          parse={parseOptions}
          error={at('options') ?? (problem?.startsWith('A choice') ? problem : undefined)}
          onChange={(options) => onChange({ ...input, options })}
        />
      ) : null}
      <Button size="small" tone="quiet" onClick={onRemove}>
        Remove input {name}
      </Button>
    </fieldset>
  );
}

export function StageForm({
  stage,
  index,
  count,
  preview,
  issues,
  onChange,
  onRemove,
}: {
  stage: EditorStage;
  index: number;
  count: number;
  preview: StagePreview;
  issues: Map<string, string[]>;
  onChange: (stage: EditorStage) => void;
  onRemove: () => void;
}) {
  const dark = usePrefersDark();
  const at = (field: string) => joined(issues.get(field));
  const setInput = (position: number, input: OperatorInput) =>
    onChange({
      ...stage,
      operator_inputs: stage.operator_inputs.map((old, i) => (i === position ? input : old)),
    });
  const title = stage.name.trim() || 'Untitled stage';

  return (
    <section className="o-panel stack stage-form" aria-labelledby="stage-form-heading">
      <div className="screen-head">
        <h3 id="stage-form-heading">
          Stage {index + 1} of {count}: {title}
        </h3>
        <Button tone="danger" size="small" onClick={onRemove} disabled={count <= 1}>
          Remove stage {title}
        </Button>
      </div>
      <p className="muted small">
        Saved as <code>stages/{preview.fileName}</code>, id <code>{preview.stageId}</code>
      </p>
      {at('') ? <p className="o-field-error">{at('')}</p> : null}
      <TextField
        label="Stage name"
        value={stage.name}
        error={at('name')}
        onChange={(event) => onChange({ ...stage, name: event.target.value })}
      />
      <TextAreaField
        label="Goal"
        rows={2}
        value={stage.goal}
        error={at('goal')}
        onChange={(event) => onChange({ ...stage, goal: event.target.value })}
      />
      <div className="o-field">
        <span className="o-field-label" id="prompt-label">
          Prompt (Markdown)
        </span>
        <Suspense fallback={<p role="status">Loading the prompt editor…</p>}>
          <MarkdownEditor
            value={stage.prompt}
            onChange={(prompt) => onChange({ ...stage, prompt })}
            label={`Prompt of ${title}`}
            dark={dark}
          />
        </Suspense>
        {at('prompt') ? <span className="o-field-error">{at('prompt')}</span> : null}
      </div>

      <fieldset className="group">
        <legend>Operator inputs</legend>
        {stage.operator_inputs.length === 0 ? <p className="muted">No inputs: the operator fills in nothing.</p> : null}
        {stage.operator_inputs.map((input, i) => (
          <InputEditor
            key={i}
            input={input}
            index={i}
            siblings={stage.operator_inputs}
            issues={issues}
            inputId={preview.inputIds[i] ?? ''}
            onChange={(next) => setInput(i, next)}
            onRemove={() =>
              onChange({ ...stage, operator_inputs: stage.operator_inputs.filter((_, position) => position !== i) })
            }
          />
        ))}
        <Button
          size="small"
          onClick={() => onChange({ ...stage, operator_inputs: [...stage.operator_inputs, emptyInput(stage.operator_inputs)] })}
        >
          Add input
        </Button>
      </fieldset>

      <div className="grid-2">
        <ListField
          label="Artifact inputs"
          hint="Project files the stage reads, one a line."
          items={stage.artifact_inputs}
          parse={parseLines}
          error={at('artifact_inputs') ?? joined([...issues].filter(([f]) => f.startsWith('artifact_inputs.')).flatMap(([, m]) => m))}
          onChange={(artifact_inputs) => onChange({ ...stage, artifact_inputs })}
        />
        <ListField
          label="Artifact outputs"
          hint="Project files the stage writes, one a line."
          items={stage.artifact_outputs}
          parse={parseLines}
          error={at('artifact_outputs') ?? joined([...issues].filter(([f]) => f.startsWith('artifact_outputs.')).flatMap(([, m]) => m))}
          onChange={(artifact_outputs) => onChange({ ...stage, artifact_outputs })}
        />
      </div>
      <div className="grid-2">
        <label className="checkbox">
          <input type="checkbox" checked={stage.gate} onChange={(event) => onChange({ ...stage, gate: event.target.checked })} />
          Gate: the stage's QA verdict must pass before the project moves on
        </label>
        <SelectField
          label="Capability pack for this stage"
          options={CAPABILITY_PACKS}
          placeholder="The workflow's own"
          value={stage.capability_pack_override ?? ''}
          error={at('capability_pack_override')}
          onChange={(event) => onChange({ ...stage, capability_pack_override: event.target.value || null })}
        />
      </div>
    </section>
  );
}
