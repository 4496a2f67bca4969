import { Banner, Button, Dialog, SelectField, TextField } from '@orvik/design';
import { useQuery } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { listWorkflows } from '../../workflows';
import { slugProblem } from '../api/projects';
import { useCreateProject } from '../hooks/use-projects';

/** Slug, client and a workflow from the catalogue; opens the new project on success. */
export function NewProjectDialog({
  open,
  onOpenChange,
  onCreated,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onCreated: (slug: string) => void;
}) {
  const [slug, setSlug] = useState('');
  const [client, setClient] = useState('');
  const [workflowRef, setWorkflowRef] = useState('');
  const [touched, setTouched] = useState(false);
  const workflows = useQuery({
    queryKey: ['workflows'],
    queryFn: ({ signal }) => listWorkflows(signal),
    enabled: open,
  });
  const create = useCreateProject();

  const slugError = touched ? slugProblem(slug) : null;
  const clientError = touched && client.trim() === '' ? 'Name the client.' : null;
  const workflowError = touched && workflowRef === '' ? 'Choose a workflow.' : null;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setTouched(true);
    if (slugProblem(slug) || client.trim() === '' || workflowRef === '') return;
    create.mutate(
      { slug, client: client.trim(), workflow_ref: workflowRef },
      {
        onSuccess: () => {
          onOpenChange(false);
          onCreated(slug);
          setSlug('');
          setClient('');
          setTouched(false);
        },
      },
    );
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="New project"
      description="The project starts at the first stage of the workflow you choose."
    >
      <form onSubmit={submit} aria-label="New project">
        <TextField
          label="Slug"
          value={slug}
          onChange={(event) => setSlug(event.target.value)}
          error={slugError}
          hint="The project's folder name."
          autoFocus
          spellCheck={false}
        />
        <TextField label="Client" value={client} onChange={(event) => setClient(event.target.value)} error={clientError} />
        <SelectField
          label="Workflow"
          value={workflowRef}
          onChange={(event) => setWorkflowRef(event.target.value)}
          placeholder={workflows.isPending ? 'Loading the catalogue…' : 'Choose a workflow'}
          options={(workflows.data ?? []).map((workflow) => ({
            value: workflow.ref,
            label: `${workflow.name} (${workflow.ref}, ${workflow.stage_count} stages)`,
          }))}
          error={workflowError}
        />
        {workflows.isError ? (
          <Banner tone="danger" role="alert" title="Could not load the workflows">
            <p>{workflows.error.message}</p>
          </Banner>
        ) : null}
        {workflows.isSuccess && workflows.data.length === 0 ? (
          <Banner tone="warn">
            <p>No workflow in the catalogue yet: publish or ingest one first.</p>
          </Banner>
        ) : null}
        {create.isError ? (
          <Banner tone="danger" role="alert" title="Could not create the project">
            <p>{create.error.message}</p>
          </Banner>
        ) : null}
        <div className="o-dialog-actions">
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button type="submit" tone="primary" disabled={create.isPending}>
            {create.isPending ? 'Creating…' : 'Create project'}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
