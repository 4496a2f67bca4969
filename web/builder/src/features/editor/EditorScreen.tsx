// The workflow editor: the workflow's own fields, its stages (ordered by drag
// or keyboard, with the file names and ids the save will produce), the open
// stage's form and the versions. Edits live here until saved, whichever stage
// is open; leaving with unsaved edits asks first. A save carries the draft's
// `updated` as loaded, so a draft changed elsewhere is never overwritten
// without the author's say.
import { Banner, Button, Dialog, SelectField, TextAreaField, TextField } from '@orvik/design';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ApiError, errorText } from '../../lib/api-client';
import { useNavigation } from '../../app/navigation';
import { workflowsApi } from '../workflows/api';
import {
  CAPABILITY_PACKS,
  emptyStage,
  moveItem,
  nextSaveState,
  previewStages,
  stageIssues,
  toEditorStages,
  toRecord,
  type CapabilityPack,
  type EditorStage,
  type SaveEvent,
  type SaveState,
  type Workflow,
} from './model';
import { StageForm } from './StageForm';
import { StageList } from './StageList';
import { VersionsPanel } from './VersionsPanel';

type Meta = Omit<Workflow, 'stages'>;

const UNSAVED = 'Your changes to this workflow are not saved yet. Leaving now discards them.';

function metaOf({ stages: _stages, ...meta }: Workflow): Meta {
  return meta;
}

/** Keys follow the stages by position, so the open stage stays open after a save. */
function withKeys(stored: Workflow, previous: EditorStage[]): EditorStage[] {
  const fresh = toEditorStages(stored.stages);
  return fresh.map((stage, index) => ({ ...stage, key: previous[index]?.key ?? stage.key }));
}

export function EditorScreen({ workflowId }: { workflowId: string }) {
  const { setLeaveGuard, navigate } = useNavigation();
  const [loadError, setLoadError] = useState<ApiError | Error | null>(null);
  const [meta, setMeta] = useState<Meta | null>(null);
  const [stages, setStages] = useState<EditorStage[]>([]);
  const [baseline, setBaseline] = useState('');
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [saveState, setSaveState] = useState<SaveState>({ kind: 'idle' });
  // Bumped when the stored draft replaces the edits, so text fields start over.
  const [revision, setRevision] = useState(0);

  const dispatch = useCallback((event: SaveEvent) => setSaveState((state) => nextSaveState(state, event)), []);

  const adopt = useCallback((stored: Workflow, previous: EditorStage[]) => {
    const keyed = withKeys(stored, previous);
    setMeta(metaOf(stored));
    setStages(keyed);
    setBaseline(JSON.stringify(toRecord(metaOf(stored), keyed)));
    setSelectedKey((current) => (keyed.some((stage) => stage.key === current) ? current : (keyed[0]?.key ?? null)));
  }, []);

  const load = useCallback(
    async (previous: EditorStage[]) => {
      setLoadError(null);
      try {
        adopt(await workflowsApi.get(workflowId), previous);
        setRevision((n) => n + 1);
      } catch (error) {
        setLoadError(error instanceof Error ? error : new Error(String(error)));
      }
    },
    [adopt, workflowId],
  );

  useEffect(() => {
    void load([]);
  }, [load]);

  const record = useMemo(() => (meta ? toRecord(meta, stages) : null), [meta, stages]);
  const dirty = record !== null && JSON.stringify(record) !== baseline;
  const previews = useMemo(() => previewStages(stages), [stages]);
  const issues = saveState.kind === 'invalid' ? saveState.issues : new Map<string, string[]>();
  const stagesWithIssues = useMemo(() => {
    const marked = new Set<number>();
    for (const field of issues.keys()) {
      const match = /^stages\.(\d+)/.exec(field);
      if (match) marked.add(Number(match[1]));
    }
    return marked;
  }, [issues]);

  // Edits that lead back to the stored draft leave nothing refused.
  useEffect(() => {
    if (!dirty && saveState.kind === 'invalid') dispatch({ type: 'reload' });
  }, [dirty, saveState.kind, dispatch]);

  useEffect(() => {
    setLeaveGuard(dirty ? UNSAVED : null);
    return () => setLeaveGuard(null);
  }, [dirty, setLeaveGuard]);

  const edit = (change: () => void) => {
    change();
    dispatch({ type: 'edit' });
  };
  const setMetaField = <K extends keyof Meta>(key: K, value: Meta[K]) =>
    edit(() => setMeta((current) => (current ? { ...current, [key]: value } : current)));

  async function save(over = false) {
    if (!record || !meta) return;
    dispatch({ type: 'start' });
    try {
      const stored = over ? await workflowsApi.saveOver(record) : await workflowsApi.save(record, meta.updated);
      adopt(stored, stages);
      dispatch({ type: 'stored', updated: stored.updated });
    } catch (error) {
      if (error instanceof ApiError) {
        dispatch({ type: 'refused', status: error.status, message: error.message, detail: error.detail });
      } else {
        dispatch({ type: 'refused', status: 0, message: errorText(error), detail: undefined });
      }
    }
  }

  // Control+S (Command+S) saves from anywhere in the editor, as the button would.
  const saveShortcut = useRef<() => void>(() => {});
  saveShortcut.current = () => {
    const allowed = saveState.kind === 'kept' || (dirty && saveState.kind !== 'saving' && saveState.kind !== 'conflict');
    if (allowed) void save(saveState.kind === 'kept');
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 's') {
        event.preventDefault();
        saveShortcut.current();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  async function reloadStored() {
    dispatch({ type: 'reload' });
    await load(stages);
  }

  if (loadError) {
    return (
      <section className="screen" aria-labelledby="editor-heading">
        <h2 id="editor-heading">{workflowId}</h2>
        <Banner
          tone="danger"
          role="alert"
          actions={
            <>
              <Button onClick={() => void load([])}>Try again</Button>
              <Button onClick={() => navigate({ screen: 'list' })}>Back to the workflows</Button>
            </>
          }
        >
          <p>{loadError.message}</p>
        </Banner>
      </section>
    );
  }
  if (!meta) {
    return (
      <section className="screen" aria-labelledby="editor-heading">
        <h2 id="editor-heading">{workflowId}</h2>
        <p role="status">Reading the workflow…</p>
      </section>
    );
  }

  const selectedIndex = stages.findIndex((stage) => stage.key === selectedKey);
  const selected = selectedIndex >= 0 ? stages[selectedIndex]! : null;
  const workflowIssue = (field: string) => issues.get(field)?.join(' ');
  const unplaced = [...issues].filter(([field]) => !/^(name|description|capability_pack|stages\.\d+)/.test(field));

  const addStage = () =>
    edit(() => {
      const stage = emptyStage(`Stage ${stages.length + 1}`);
      setStages((current) => [...current, stage]);
      setSelectedKey(stage.key);
    });
  const removeStage = (index: number) =>
    edit(() => {
      const next = stages.filter((_, position) => position !== index);
      setStages(next);
      setSelectedKey(next[Math.min(index, next.length - 1)]?.key ?? null);
    });

  const saving = saveState.kind === 'saving';
  const blockedByConflict = saveState.kind === 'conflict';

  return (
    <section className="editor" aria-labelledby="editor-heading">
      <div className="screen-head editor-head">
        <h2 id="editor-heading">
          {meta.name || workflowId} <span className="muted mono small">{workflowId}</span>
        </h2>
        <div className="row">
          <span className="muted small" role="status">
            {saving ? 'Saving…' : dirty ? 'Unsaved changes' : saveState.kind === 'saved' ? 'All changes saved' : 'No changes'}
          </span>
          <Button
            tone="primary"
            onClick={() => void save(saveState.kind === 'kept')}
            disabled={saving || blockedByConflict || (!dirty && saveState.kind !== 'kept')}
            aria-keyshortcuts="Control+S"
          >
            {saveState.kind === 'kept' ? 'Save mine over the other change' : 'Save draft'}
          </Button>
        </div>
      </div>

      {saveState.kind === 'failed' ? (
        <Banner tone="danger" role="alert">
          <p>{saveState.message}</p>
        </Banner>
      ) : null}
      {saveState.kind === 'invalid' ? (
        <Banner tone="danger" role="alert" title="The draft was not saved">
          <p>Fix the fields marked below, then save again.</p>
          {unplaced.length > 0 ? (
            <ul>
              {unplaced.map(([field, messages]) => (
                <li key={field}>
                  {field ? <code>{field}</code> : null} {messages.join(' ')}
                </li>
              ))}
            </ul>
          ) : null}
        </Banner>
      ) : null}
      {saveState.kind === 'kept' ? (
        <Banner
          tone="warn"
          role="alert"
          title="Someone else saved this workflow meanwhile"
          actions={<Button onClick={() => void reloadStored()}>Reload the stored draft</Button>}
        >
          <p>
            Your edits are still here to copy from. Reloading shows the stored draft and drops them; saving yours
            replaces the other change.
          </p>
        </Banner>
      ) : null}

      <div className="editor-grid">
        <div className="editor-side">
        <StageList
          stages={stages}
          previews={previews}
          selectedKey={selectedKey}
          stagesWithIssues={stagesWithIssues}
          onSelect={setSelectedKey}
          onReorder={(from, to) => edit(() => setStages((current) => moveItem(current, from, to)))}
          onAdd={addStage}
        />
        <VersionsPanel workflowId={workflowId} unsaved={dirty} />
        </div>
        <div className="stack editor-main" key={revision}>
          <section className="o-panel stack" aria-label="Workflow">
            <TextField label="Workflow name" value={meta.name} error={workflowIssue('name')} onChange={(event) => setMetaField('name', event.target.value)} />
            <TextAreaField
              label="Description"
              rows={2}
              value={meta.description}
              error={workflowIssue('description')}
              onChange={(event) => setMetaField('description', event.target.value)}
            />
            <SelectField
              label="Capability pack"
              hint="What the agent may use in every stage that does not choose its own."
              options={CAPABILITY_PACKS}
              value={meta.capability_pack}
              error={workflowIssue('capability_pack')}
              onChange={(event) => setMetaField('capability_pack', event.target.value as CapabilityPack)}
            />
          </section>
          {selected ? (
            <StageForm
              key={selected.key}
              stage={selected}
              index={selectedIndex}
              count={stages.length}
              preview={previews[selectedIndex]!}
              issues={stageIssues(issues, selectedIndex)}
              onChange={(next) => edit(() => setStages((current) => current.map((stage) => (stage.key === next.key ? next : stage))))}
              onRemove={() => removeStage(selectedIndex)}
            />
          ) : (
            <p className="muted">No stage yet: add one.</p>
          )}
          <section className="o-panel" aria-labelledby="preview-heading">
            <h3 id="preview-heading">What the save writes</h3>
            <table className="table compact" aria-label="Stage files and ids">
              <thead>
                <tr>
                  <th scope="col">Stage</th>
                  <th scope="col">File</th>
                  <th scope="col">Id</th>
                </tr>
              </thead>
              <tbody>
                {stages.map((stage, index) => (
                  <tr key={stage.key}>
                    <td>{stage.name || 'Untitled stage'}</td>
                    <td className="mono">stages/{previews[index]!.fileName}</td>
                    <td className="mono">{previews[index]!.stageId}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        </div>
      </div>

      <Dialog
        open={saveState.kind === 'conflict'}
        title="This workflow changed since you opened it"
        description={saveState.kind === 'conflict' ? saveState.message : ''}
        initialFocus="content"
        actions={
          <>
            <Button onClick={() => dispatch({ type: 'keep' })}>Keep my edits to copy from</Button>
            <Button tone="primary" onClick={() => void reloadStored()}>
              Reload the stored draft
            </Button>
          </>
        }
      >
        <p>Nothing was saved. Reload to see the stored draft (your edits here are dropped), or keep your edits open.</p>
      </Dialog>
    </section>
  );
}
