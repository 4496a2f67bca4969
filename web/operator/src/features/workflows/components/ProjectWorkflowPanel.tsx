import { Banner, Button, Dialog, Panel, SelectField, TextAreaField, TextField } from '@orvik/design';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useId, useState } from 'react';
import { errorText } from '../../../lib/api-client';
import { clearOverride, previewUpgrade, saveOverride, upgradeProject } from '../api/workflows';
import { upgradeModel } from '../hooks/upgrade-preview';
import { splitRef, useOverrides, useVersions, workflowKeys } from '../hooks/use-workflows';

/** What the panel needs to know of a project's stages (as the project view has them). */
export interface OverridableStage {
  id: string;
  name: string;
  goal: string;
  gate: boolean;
}

type FieldKey = 'name' | 'goal' | 'gate' | 'prompt';

interface OverrideFields {
  use: Record<FieldKey, boolean>;
  name: string;
  goal: string;
  gate: boolean;
  prompt: string;
}

function fieldsFor(stage: OverridableStage): OverrideFields {
  return { use: { name: false, goal: false, gate: false, prompt: false }, name: stage.name, goal: stage.goal, gate: stage.gate, prompt: '' };
}

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (value: boolean) => void }) {
  const id = useId();
  return (
    <p className="checkbox-row">
      <input id={id} type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <label htmlFor={id}>{label}</label>
    </p>
  );
}

function OverrideEditor({
  slug,
  stages,
  overridden,
  versionPinned,
  onChanged,
}: {
  slug: string;
  stages: OverridableStage[];
  overridden: string[];
  versionPinned: boolean;
  onChanged: () => Promise<void>;
}) {
  const [stageId, setStageId] = useState(stages[0]?.id ?? '');
  const stage = stages.find((entry) => entry.id === stageId);
  const [fields, setFields] = useState<OverrideFields | null>(stage ? fieldsFor(stage) : null);
  const [outcome, setOutcome] = useState<{ tone: 'ok' | 'danger'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const choose = (id: string) => {
    setStageId(id);
    const next = stages.find((entry) => entry.id === id);
    setFields(next ? fieldsFor(next) : null);
    setOutcome(null);
  };
  const set = (patch: Partial<OverrideFields>) => setFields((current) => (current ? { ...current, ...patch } : current));
  const use = (key: FieldKey, value: boolean) => setFields((current) => (current ? { ...current, use: { ...current.use, [key]: value } } : current));
  const chosen = fields ? (Object.keys(fields.use) as FieldKey[]).filter((key) => fields.use[key]) : [];

  const run = async (work: () => Promise<string>) => {
    setBusy(true);
    try {
      const text = await work();
      setOutcome({ tone: 'ok', text });
      await onChanged();
    } catch (error) {
      setOutcome({ tone: 'danger', text: errorText(error) });
    } finally {
      setBusy(false);
    }
  };
  const save = () =>
    run(async () => {
      if (!fields || !stage) return '';
      const body: Record<string, unknown> = {};
      for (const key of chosen) body[key] = fields[key];
      const answer = await saveOverride(slug, stage.id, body);
      return `The override of ${stage.name} is saved for ${answer.override_version}.`;
    });
  const remove = () =>
    run(async () => {
      if (!stage) return '';
      await clearOverride(slug, stage.id);
      return `${stage.name} follows the workflow again.`;
    });

  if (stages.length === 0) return <p className="muted">The workflow has no stages to override.</p>;
  return (
    <form
      aria-label="Stage override"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      {!versionPinned ? (
        <Banner tone="warn" title="Overrides need a version pin">
          <p>This project is not pinned to a published version, so the server refuses new overrides.</p>
        </Banner>
      ) : null}
      <SelectField
        label="Stage"
        value={stageId}
        onChange={(event) => choose(event.target.value)}
        options={stages.map((entry) => ({
          value: entry.id,
          label: `${entry.name}${overridden.includes(entry.id) ? ' (overridden)' : ''}`,
        }))}
      />
      {fields ? (
        <div className="override-fields">
          <p className="muted">
            Tick each field this project changes; the rest follow the workflow. Saving replaces the stage's whole
            override.
          </p>
          <Check label="Override the name" checked={fields.use.name} onChange={(value) => use('name', value)} />
          {fields.use.name ? <TextField label="Name" value={fields.name} onChange={(event) => set({ name: event.target.value })} /> : null}
          <Check label="Override the goal" checked={fields.use.goal} onChange={(value) => use('goal', value)} />
          {fields.use.goal ? (
            <TextAreaField label="Goal" value={fields.goal} rows={2} onChange={(event) => set({ goal: event.target.value })} />
          ) : null}
          <Check label="Override the gate" checked={fields.use.gate} onChange={(value) => use('gate', value)} />
          {fields.use.gate ? (
            <Check label="This stage is a gate" checked={fields.gate} onChange={(value) => set({ gate: value })} />
          ) : null}
          <Check label="Override the prompt" checked={fields.use.prompt} onChange={(value) => use('prompt', value)} />
          {fields.use.prompt ? (
            <TextAreaField
              label="Prompt"
              value={fields.prompt}
              rows={8}
              className="mono"
              hint="Markdown with {{ inputs.key }} placeholders, as in the workflow."
              onChange={(event) => set({ prompt: event.target.value })}
            />
          ) : null}
        </div>
      ) : null}
      <div className="button-row">
        <Button type="submit" tone="primary" disabled={busy || chosen.length === 0}>
          Save override
        </Button>
        <Button onClick={() => void remove()} disabled={busy || !overridden.includes(stageId)}>
          Remove override
        </Button>
      </div>
      {outcome ? (
        <Banner tone={outcome.tone} role={outcome.tone === 'ok' ? 'status' : 'alert'} title={outcome.tone === 'ok' ? undefined : 'Not done'}>
          <p>{outcome.text}</p>
        </Banner>
      ) : null}
    </form>
  );
}

function UpgradeSection({
  slug,
  workflowRef,
  stageNames,
  currentStageId,
  onUpgraded,
}: {
  slug: string;
  workflowRef: string | null;
  stageNames: Record<string, string>;
  currentStageId: string | null;
  onUpgraded: () => Promise<void>;
}) {
  const pinned = splitRef(workflowRef);
  const versions = useVersions(pinned?.id ?? null);
  const [target, setTarget] = useState('');
  const [asked, setAsked] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [result, setResult] = useState<{ tone: 'ok' | 'danger'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const preview = useQuery({
    queryKey: ['upgrade-preview', slug, asked],
    queryFn: ({ signal }) => previewUpgrade(slug, asked ?? '', signal),
    enabled: asked !== null,
    retry: false,
    staleTime: 0,
  });
  if (!pinned || pinned.pin === 'draft') {
    return <p className="muted">Only a project pinned to a published version can be upgraded; this one uses {workflowRef ?? 'no workflow'}.</p>;
  }
  const targets = [...(versions.data ?? []).map((entry) => entry.version).filter((version) => version !== pinned.pin), 'draft'];
  const model = preview.data ? upgradeModel(preview.data, stageNames, currentStageId) : null;
  const upgrade = async () => {
    if (!asked) return;
    setConfirming(false);
    setBusy(true);
    try {
      const answer = await upgradeProject(slug, asked);
      setResult({ tone: 'ok', text: `The project now runs ${answer.workflow_ref}.` });
      setAsked(null);
      setTarget('');
      await onUpgraded();
    } catch (error) {
      setResult({ tone: 'danger', text: errorText(error) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div>
      <p>
        Pinned to <code>{workflowRef}</code>.
      </p>
      <form
        aria-label="Upgrade preview"
        onSubmit={(event) => {
          event.preventDefault();
          if (target !== '') {
            setResult(null);
            setAsked(target);
          }
        }}
      >
        <SelectField
          label="Move to"
          value={target}
          onChange={(event) => setTarget(event.target.value)}
          placeholder="Choose a version"
          options={targets.map((version) => ({ value: version, label: version === 'draft' ? 'draft (unpublished)' : version }))}
          error={versions.isError ? versions.error.message : undefined}
        />
        <Button type="submit" disabled={target === '' || busy}>
          Preview the upgrade
        </Button>
      </form>
      {preview.isFetching ? <p role="status">Comparing {pinned.pin} with {asked}…</p> : null}
      {preview.isError ? (
        <Banner tone="danger" role="alert" title="No preview">
          <p>{preview.error.message}</p>
        </Banner>
      ) : null}
      {model ? (
        <div className="upgrade-preview" aria-label="Upgrade preview, stage by stage" role="region">
          <p>{model.summary}</p>
          {model.rows.length > 0 ? (
            <table className="upgrade-table" aria-label="Stage changes">
              <thead>
                <tr>
                  <th scope="col">Stage</th>
                  <th scope="col">What changes</th>
                  <th scope="col">This project's override</th>
                </tr>
              </thead>
              <tbody>
                {model.rows.map((row) => (
                  <tr key={row.stageId} className={`upgrade-${row.change}`}>
                    <th scope="row">
                      {row.name} <code className="muted">{row.stageId}</code>
                    </th>
                    <td>{row.description}</td>
                    <td>{row.overrideLost ? <strong>No longer applies: {model.to} lacks this stage</strong> : '—'}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          ) : null}
          {model.otherLostOverrides.length > 0 ? (
            <Banner tone="warn" title="Overrides the target lacks">
              <p>
                {model.to} has no stage for the overrides of {model.otherLostOverrides.join(', ')}; they stay in the
                project's override file but no longer apply.
              </p>
            </Banner>
          ) : null}
          {model.blocksCurrentStage ? (
            <Banner tone="warn" title="The current stage is removed">
              <p>The project is on a stage that {model.to} removes. Advance past it first, or choose a version that keeps it.</p>
            </Banner>
          ) : null}
          <Button tone="primary" onClick={() => setConfirming(true)} disabled={busy}>
            Upgrade to {model.to}
          </Button>
        </div>
      ) : null}
      {result ? (
        <Banner tone={result.tone} role={result.tone === 'ok' ? 'status' : 'alert'} title={result.tone === 'ok' ? 'Upgraded' : 'Not upgraded'}>
          <p>{result.text}</p>
        </Banner>
      ) : null}
      <Dialog
        open={confirming}
        onOpenChange={setConfirming}
        title={`Upgrade to ${asked ?? ''}?`}
        description={`The project moves from ${pinned.pin} to ${asked ?? ''}; its overrides move with it. You can move it back the same way.`}
        actions={
          <>
            <Button onClick={() => setConfirming(false)}>Cancel</Button>
            <Button tone="primary" onClick={() => void upgrade()}>
              Upgrade to {asked ?? ''}
            </Button>
          </>
        }
      />
    </div>
  );
}

/** A project's workflow: its per-stage overrides and the move to another version. */
export function ProjectWorkflowPanel({
  slug,
  workflowRef,
  stages,
  currentStageId,
  onProjectChanged,
}: {
  slug: string;
  workflowRef: string | null;
  stages: OverridableStage[];
  currentStageId: string | null;
  onProjectChanged: () => Promise<void>;
}) {
  const client = useQueryClient();
  const overrides = useOverrides(slug);
  const refresh = async () => {
    await Promise.all([client.invalidateQueries({ queryKey: workflowKeys.all }), onProjectChanged()]);
  };
  const pinned = splitRef(workflowRef);
  const overridden = overrides.data?.stage_ids ?? [];
  const stageNames = Object.fromEntries(stages.map((stage) => [stage.id, stage.name]));
  return (
    <div className="project-workflow">
      <Panel title="Stage overrides">
        {overrides.isError ? (
          <Banner tone="danger" role="alert" title="Could not read the overrides">
            <p>{overrides.error.message}</p>
          </Banner>
        ) : null}
        <p>
          {overridden.length === 0
            ? 'No stage is overridden for this project.'
            : `Overridden here: ${overridden.map((id) => stageNames[id] ?? id).join(', ')}.`}
        </p>
        <OverrideEditor
          key={workflowRef ?? ''}
          slug={slug}
          stages={stages}
          overridden={overridden}
          versionPinned={pinned !== null && pinned.pin !== 'draft'}
          onChanged={refresh}
        />
      </Panel>
      <Panel title="Upgrade">
        {/* Not keyed by the reference: the upgrade's own outcome must outlive the change it makes. */}
        <UpgradeSection
          slug={slug}
          workflowRef={workflowRef}
          stageNames={stageNames}
          currentStageId={currentStageId}
          onUpgraded={refresh}
        />
      </Panel>
    </div>
  );
}
