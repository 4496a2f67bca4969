import { Banner, Button, Dialog, StatusLight, TextField } from '@orvik/design';
import { useMemo, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { rowIndexProps, virtualTableProps, VirtualRows } from '../../../lib/virtual-rows';
import { latestRunOf, useRunStatuses, useLiveRuns } from '../../runs';
import { UsageCell } from '../../usage';
import type { ProjectListItem } from '../api/projects';
import { useDeleteProject, useProjectList } from '../hooks/use-projects';
import { NewProjectDialog } from './NewProjectDialog';

import { projectRunLight } from './run-light';

function stageName(project: ProjectListItem): string {
  if (project.phase === 'closed') return 'Closed';
  return project.stages?.find((stage) => stage.id === project.phase)?.name ?? project.phase;
}

/** Every stage that may hold history, and the chats after closing. */
function usageStageIds(project: ProjectListItem): string[] {
  const ids = (project.stages ?? []).map((stage) => stage.id);
  if (project.phase === 'closed' || !ids.includes(project.phase)) ids.push(project.phase);
  return ids;
}

/** Case-blind match on slug, client, workflow and stage. */
export function matchesFilter(project: ProjectListItem, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (needle === '') return true;
  return [project.slug, project.client, project.workflow_ref ?? '', stageName(project)].some((text) =>
    text.toLowerCase().includes(needle),
  );
}

const ROW_HEIGHT_ESTIMATE = 46;

export function ProjectsDashboard({ permissionsWaiting }: { permissionsWaiting: number }) {
  const projects = useProjectList();
  const remove = useDeleteProject();
  const statusOf = useRunStatuses();
  const liveRuns = useLiveRuns();
  const navigate = useNavigate();
  const [filter, setFilter] = useState('');
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);

  const shown = useMemo(
    () => (projects.data ?? []).filter((project) => matchesFilter(project, filter)),
    [projects.data, filter],
  );

  const light = (slug: string) =>
    projectRunLight(latestRunOf(liveRuns.runs, slug), statusOf(slug), liveRuns.health === 'unavailable' && permissionsWaiting > 0);

  return (
    <section aria-labelledby="projects-heading" className="screen">
      <div className="screen-head">
        <h2 id="projects-heading">Projects</h2>
        <Button tone="primary" onClick={() => setCreating(true)}>
          New project
        </Button>
      </div>
      <TextField
        label="Filter projects"
        type="search"
        value={filter}
        onChange={(event) => setFilter(event.target.value)}
        placeholder="Slug, client, workflow or stage"
      />
      {projects.isPending ? <p role="status">Loading the projects…</p> : null}
      {projects.isError ? (
        <Banner
          tone="danger"
          role="alert"
          title="Could not load the projects"
          actions={<Button onClick={() => void projects.refetch()}>Try again</Button>}
        >
          <p>{projects.error.message}</p>
        </Banner>
      ) : null}
      {projects.isSuccess && projects.data.length === 0 ? (
        <Banner title="No projects yet">
          <p>Create the first one with “New project”.</p>
        </Banner>
      ) : null}
      {projects.isSuccess && projects.data.length > 0 ? (
        <p className="muted" role="status">
          {shown.length === projects.data.length
            ? `${projects.data.length} project${projects.data.length === 1 ? '' : 's'}`
            : `${shown.length} of ${projects.data.length} projects`}
        </p>
      ) : null}
      {projects.isSuccess && projects.data.length > 0 ? (
        <table className="projects-table" aria-label="Projects" {...virtualTableProps(shown.length)}>
          <thead>
            <tr>
              <th scope="col">Project</th>
              <th scope="col">Client</th>
              <th scope="col">Workflow</th>
              <th scope="col">Stage</th>
              <th scope="col">Since</th>
              <th scope="col">Run</th>
              <th scope="col">Usage</th>
              <th scope="col">
                <span className="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <VirtualRows
            count={shown.length}
            rowHeight={ROW_HEIGHT_ESTIMATE}
            renderRow={(index) => {
              const project = shown[index]!;
              const run = light(project.slug);
              const latest = latestRunOf(liveRuns.runs, project.slug);
              return (
                <tr key={project.slug} {...rowIndexProps(index)}>
                  <td>
                    <Link to={`/projects/${encodeURIComponent(project.slug)}`}>{project.slug}</Link>
                  </td>
                  <td>{project.client}</td>
                  <td>
                    <code>{project.workflow_ref ?? '—'}</code>
                    {project.stages === null ? <span className="muted"> (cannot be loaded)</span> : null}
                  </td>
                  <td>{stageName(project)}</td>
                  <td>{project.phase_entered}</td>
                  <td>
                    <StatusLight state={run.state}>{run.text}</StatusLight>
                  </td>
                  <td>
                    <UsageCell
                      slug={project.slug}
                      stageIds={usageStageIds(project)}
                      marker={latest?.ended_at ?? ''}
                    />
                  </td>
                  <td>
                    <Button size="small" tone="quiet" onClick={() => setDeleting(project.slug)} aria-label={`Delete ${project.slug}`}>
                      Delete
                    </Button>
                  </td>
                </tr>
              );
            }}
          />
        </table>
      ) : null}
      {projects.isSuccess && projects.data.length > 0 && shown.length === 0 ? (
        <p className="muted">No project matches “{filter}”.</p>
      ) : null}

      <NewProjectDialog
        open={creating}
        onOpenChange={setCreating}
        onCreated={(slug) => navigate(`/projects/${encodeURIComponent(slug)}`)}
      />
      <Dialog
        open={deleting !== null}
        onOpenChange={(open) => {
          if (!open) setDeleting(null);
        }}
        title={`Delete ${deleting ?? ''}?`}
        description="The project folder moves to the vault's tombstone folder, where it can be recovered."
        actions={
          <>
            <Button onClick={() => setDeleting(null)}>Keep it</Button>
            <Button
              tone="danger"
              disabled={remove.isPending}
              onClick={() =>
                deleting && remove.mutate(deleting, { onSuccess: () => setDeleting(null) })
              }
            >
              Delete project
            </Button>
          </>
        }
      >
        {remove.isError ? (
          <Banner tone="danger" role="alert">
            <p>{remove.error.message}</p>
          </Banner>
        ) : null}
      </Dialog>
    </section>
  );
}
