import { Banner, Button, TextAreaField } from '@orvik/design';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { getPrompt, savePromptDraft } from '../api/runs';

const draftKey = (slug: string, stageId: string) => `orvik.prompt-edit.${slug}.${stageId}`;

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string | null) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Storage can be full or off; the edit then lives only in the page.
  }
}

/**
 * The prompt a run would send, and an editor that saves it as the stage's
 * draft. Unsaved edits are kept in local storage so leaving the page loses
 * nothing.
 */
export function PromptPanel({ slug, phase }: { slug: string; phase: string }) {
  const client = useQueryClient();
  const prompt = useQuery({ queryKey: ['prompt', slug, phase], queryFn: ({ signal }) => getPrompt(slug, signal) });
  const [edit, setEdit] = useState<string | null>(null);
  const [status, setStatus] = useState<{ tone: 'ok' | 'danger'; text: string } | null>(null);
  const stageId = prompt.data?.stage_id;

  useEffect(() => {
    if (!stageId) return;
    setEdit(readStored(draftKey(slug, stageId)));
  }, [slug, stageId]);

  if (prompt.isPending) return <p role="status">Rendering the prompt…</p>;
  if (prompt.isError) {
    return (
      <Banner tone="danger" title="Could not show the prompt">
        <p>{prompt.error.message}</p>
      </Banner>
    );
  }
  const view = prompt.data;
  const text = edit ?? view.rendered;
  const change = (value: string) => {
    setEdit(value);
    setStatus(null);
    store(draftKey(slug, view.stage_id), value);
  };
  const save = async () => {
    try {
      await savePromptDraft(slug, view.stage_id, text);
      store(draftKey(slug, view.stage_id), null);
      setEdit(null);
      setStatus({ tone: 'ok', text: 'Draft saved: the next run sends it as written.' });
      await client.invalidateQueries({ queryKey: ['prompt', slug] });
    } catch (error) {
      setStatus({ tone: 'danger', text: error instanceof Error ? error.message : String(error) });
    }
  };
  return (
    <div>
      <TextAreaField
        label="Prompt for the next run"
        value={text}
        onChange={(event) => change(event.target.value)}
        rows={12}
        className="prompt-editor"
        aside={edit !== null && edit !== view.rendered ? 'unsaved edits' : undefined}
        spellCheck={false}
      />
      <div className="button-row">
        <Button onClick={() => void save()} disabled={text.trim() === ''}>
          Save prompt draft
        </Button>
        {edit !== null ? (
          <Button
            tone="quiet"
            onClick={() => {
              store(draftKey(slug, view.stage_id), null);
              setEdit(null);
            }}
          >
            Discard edits
          </Button>
        ) : null}
      </div>
      {status ? (
        <Banner tone={status.tone} role="status">
          <p>{status.text}</p>
        </Banner>
      ) : null}
      <details className="prompt-original">
        <summary>The stage's own prompt</summary>
        <pre>{view.original}</pre>
      </details>
    </div>
  );
}
