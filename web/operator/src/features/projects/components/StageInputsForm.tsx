import { Button, SelectField, TextAreaField, TextField } from '@orvik/design';
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { hasNativePickers, pickFile } from '../../../lib/native';
import { saveStageInputs } from '../../runs';
import type { OperatorInput, Stage } from '../api/projects';
import { projectKeys } from '../hooks/use-projects';

type Mark = 'saving' | 'saved' | 'failed';

/** The name a file input sends: the chosen file's name, not its path or content. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

/**
 * The stage's operator inputs. Each field is saved when it loses focus; every
 * value goes as a string, and the whole stage's map is sent so keys that
 * were cleared disappear on the server too.
 */
export function StageInputsForm({
  slug,
  stage,
  saved,
}: {
  slug: string;
  stage: Stage;
  saved: Record<string, string>;
}) {
  const [values, setValues] = useState<Record<string, string>>(() => ({ ...saved }));
  const [marks, setMarks] = useState<Record<string, Mark>>({});
  const [failure, setFailure] = useState<string | null>(null);
  const native = hasNativePickers();
  const queries = useQueryClient();

  if (stage.operator_inputs.length === 0) return null;

  const save = async (key: string, next: Record<string, string>) => {
    setMarks((previous) => ({ ...previous, [key]: 'saving' }));
    try {
      await saveStageInputs(slug, stage.id, next);
      setMarks((previous) => ({ ...previous, [key]: 'saved' }));
      setFailure(null);
      // The rendered prompt and the project's saved values changed with it.
      void queries.invalidateQueries({ queryKey: ['prompt', slug] });
      void queries.invalidateQueries({ queryKey: projectKeys.detail(slug) });
    } catch (error) {
      setMarks((previous) => ({ ...previous, [key]: 'failed' }));
      setFailure(error instanceof Error ? error.message : String(error));
    }
  };

  const change = (key: string, value: string) => setValues((previous) => ({ ...previous, [key]: value }));
  const blur = (key: string) => void save(key, values);

  const markText = (key: string) => {
    const mark = marks[key];
    if (mark === 'saving') return 'saving…';
    if (mark === 'saved') return '✓ saved';
    if (mark === 'failed') return '✗ not saved';
    return undefined;
  };

  const field = (input: OperatorInput) => {
    const common = {
      label: input.label || input.key,
      aside: markText(input.key),
      required: input.required,
      value: values[input.key] ?? '',
      onBlur: () => blur(input.key),
    };
    if (input.type === 'select') {
      return (
        <SelectField
          key={input.id}
          {...common}
          placeholder="—"
          options={input.options.map((option) => ({ value: option, label: option }))}
          onChange={(event) => change(input.key, event.target.value)}
        />
      );
    }
    if (input.type === 'long_text') {
      return <TextAreaField key={input.id} {...common} onChange={(event) => change(input.key, event.target.value)} />;
    }
    if (input.type === 'file_upload' || input.type === 'file') {
      return (
        <div key={input.id} className="inline-field">
          <TextField {...common} hint="The file's name in the project folder." onChange={(event) => change(input.key, event.target.value)} />
          {native ? (
            <Button
              onClick={async () => {
                const path = await pickFile();
                if (!path) return;
                const next = { ...values, [input.key]: fileNameOf(path) };
                setValues(next);
                void save(input.key, next);
              }}
            >
              Choose file…
            </Button>
          ) : null}
        </div>
      );
    }
    return <TextField key={input.id} {...common} onChange={(event) => change(input.key, event.target.value)} />;
  };

  return (
    <form aria-label="Stage inputs" onSubmit={(event) => event.preventDefault()}>
      {stage.operator_inputs.map(field)}
      {failure ? (
        <p className="o-field-error" role="alert">
          Could not save: {failure}
        </p>
      ) : null}
    </form>
  );
}
