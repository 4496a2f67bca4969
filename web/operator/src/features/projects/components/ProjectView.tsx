import { Banner, Button, Panel, StatusLight, TextAreaField, TextField } from '@orvik/design';
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Link, NavLink, Route, Routes, useParams } from 'react-router';
import { ApiError } from '../../../lib/api-client';
import type { ProjectDetail } from '../api/projects';
import { projectKeys, useProject } from '../hooks/use-projects';
import { OutputChanges } from '../../changes';
import { CommentsPanel, useCommentCounts } from '../../comments';
import { EventsPanel } from '../../events';
import { FilesPanel, FileView, useProjectFiles } from '../../files';
import { ProjectUsagePanel } from '../../usage';
import { ProjectWorkflowPanel } from '../../workflows';
import {
  ApprovePanel,
  askOnFirstRun,
  isActive,
  latestRunOf,
  useLiveRuns,
  type LiveRun,
  HistoryPanel,
  PromptPanel,
  Transcript,
  useStageActions,
  useStageStream,
  useStopRun,
  type StageStream,
} from '../../runs';
import { RevertPanel } from './RevertPanel';
import { ConflictCopies, ProjectTimeline } from '../../vault';
import { StageInputsForm } from './StageInputsForm';
import { StageRail } from './StageRail';

const IN_FLIGHT = 'A stage run or chat reply is already in flight for this project';

// Ctrl+. stops, as Cmd+. does in many programs.
const STOP_SHORTCUT = { key: '.', aria: 'Control+.', text: 'Ctrl+.' };

function RunState({ stream, live }: { stream: StageStream; live: LiveRun | undefined }) {
  if (stream.reconnecting) return <StatusLight state="warn">connection lost, reconnecting…</StatusLight>;
  if (live?.state === 'waiting') return <StatusLight state="warn">waiting for a permission answer</StatusLight>;
  if (stream.streaming) return <StatusLight state="busy">running</StatusLight>;
  if (stream.outcome === 'complete') return <StatusLight state="ok">finished</StatusLight>;
  if (stream.outcome === 'stopped') return <StatusLight state="idle">stopped</StatusLight>;
  if (stream.outcome === 'failed') return <StatusLight state="failed">failed</StatusLight>;
  return <StatusLight state="idle">idle</StatusLight>;
}

type StopHandle = ReturnType<typeof useStopRun> & { active: boolean };

/** Ends the running turn (a stage run or a chat reply); Ctrl+. anywhere on the page does the same. */
function StopButton({ stop }: { stop: StopHandle }) {
  const stopping = stop.stop.state === 'stopping';
  return (
    <Button
      tone="danger"
      onClick={() => void stop.request()}
      disabled={!stop.active || stopping}
      aria-keyshortcuts={STOP_SHORTCUT.aria}
      title={`Stop the agent's turn (${STOP_SHORTCUT.text})`}
    >
      {stopping ? 'Stopping…' : 'Stop'}
    </Button>
  );
}

function StopFailure({ stop }: { stop: StopHandle }) {
  if (stop.stop.state !== 'failed') return null;
  return (
    <Banner tone="warn" role="alert" actions={<Button onClick={stop.dismiss}>Dismiss</Button>}>
      <p>{stop.stop.message}</p>
    </Banner>
  );
}

function useStopShortcut(stop: StopHandle) {
  const { active, request } = stop;
  const stopping = stop.stop.state === 'stopping';
  useEffect(() => {
    if (!active || stopping) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === STOP_SHORTCUT.key && (event.ctrlKey || event.metaKey) && !event.altKey) {
        event.preventDefault();
        void request();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [active, stopping, request]);
}

function ChatBox({ stream, stop }: { stream: StageStream; stop: StopHandle | null }) {
  const [message, setMessage] = useState('');
  const send = () => {
    if (message.trim() === '' || stream.streaming) return;
    askOnFirstRun();
    stream.chat(message);
    setMessage('');
  };
  return (
    <form
      aria-label="Chat"
      onSubmit={(event) => {
        event.preventDefault();
        send();
      }}
    >
      <TextAreaField
        label="Message to the agent"
        value={message}
        onChange={(event) => setMessage(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            send();
          }
        }}
        hint="Ctrl+Enter sends. The agent continues the same conversation."
        rows={3}
      />
      <div className="button-row">
        <Button type="submit" disabled={stream.streaming || message.trim() === ''} aria-keyshortcuts="Control+Enter">
          Send
        </Button>
        {stop ? <StopButton stop={stop} /> : null}
      </div>
    </form>
  );
}

function StreamError({ stream }: { stream: StageStream }) {
  if (!stream.error) return null;
  const inFlight = stream.error instanceof ApiError && stream.error.status === 409 && stream.error.message === IN_FLIGHT;
  return (
    <Banner
      tone={inFlight ? 'warn' : 'danger'}
      role="alert"
      title={inFlight ? 'Another run is going on' : 'The run could not start'}
      actions={inFlight ? <Button onClick={stream.resume}>Show the running stream</Button> : undefined}
    >
      <p>{stream.error.message}</p>
    </Banner>
  );
}

function Workspace({ project }: { project: ProjectDetail }) {
  const client = useQueryClient();
  const stream = useStageStream(project.slug);
  const [historyVersion, setHistoryVersion] = useState(0);
  const [feedback, setFeedback] = useState('');
  const refresh = useCallback(() => {
    stream.clear();
    void client.invalidateQueries({ queryKey: projectKeys.all });
    void client.invalidateQueries({ queryKey: ['prompt', project.slug] });
  }, [client, project.slug, stream]);
  const actions = useStageActions(project.slug, refresh);
  const current = project.workflow_stages.find((entry) => entry.state === 'current')?.stage;
  const closed = project.phase === 'closed';
  const live = latestRunOf(useLiveRuns().runs, project.slug);
  const turnGoing = stream.streaming || (live !== undefined && isActive(live));
  const stop: StopHandle = { ...useStopRun(project.slug, turnGoing), active: turnGoing };
  useStopShortcut(stop);
  const usageStages = project.workflow_stages.map((entry) => ({ id: entry.stage.id, name: entry.stage.name }));
  if (closed) usageStages.push({ id: 'closed', name: 'Chat after closing' });

  // A finished turn lands in the history file: read it again.
  const wasStreaming = useRef(false);
  useEffect(() => {
    if (wasStreaming.current && !stream.streaming) setHistoryVersion((n) => n + 1);
    wasStreaming.current = stream.streaming;
  }, [stream.streaming]);

  const run = () => {
    askOnFirstRun();
    actions.reset();
    stream.run(feedback);
    setFeedback('');
  };

  const movedTo = actions.action.state === 'moved' ? actions.action : null;
  const movedName =
    movedTo && (project.workflow_stages.find((entry) => entry.stage.id === movedTo.to)?.stage.name ?? movedTo.to);

  return (
    <div className="project-grid">
      <div className="project-main">
        <StageRail project={project} />
        {movedTo ? (
          <Banner tone="ok" role="status" title={movedTo.how === 'advanced' ? 'Stage approved' : 'Project reverted'}>
            <p>
              {movedTo.how === 'advanced' ? 'Advanced to' : 'Back at'} {movedName === 'closed' ? 'the end: the project is closed' : movedName}.
            </p>
          </Banner>
        ) : null}
        {closed ? (
          <Banner tone="ok" title="This project is closed">
            <p>Every stage is approved. You can still chat with the agent or revert to an earlier stage.</p>
          </Banner>
        ) : null}
        {current ? (
          <Panel
            title={
              <>
                {current.name} {current.gate ? <span className="gate-mark">gate</span> : null}
              </>
            }
            actions={<RunState stream={stream} live={live} />}
          >
            {current.goal ? <p className="stage-goal">{current.goal}</p> : null}
            <StageInputsForm
              key={current.id}
              slug={project.slug}
              stage={current}
              saved={project.stage_inputs[current.id] ?? {}}
            />
            <TextField
              label="Feedback for this run (optional)"
              value={feedback}
              onChange={(event) => setFeedback(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !stream.streaming) {
                  event.preventDefault();
                  run();
                }
              }}
              hint="Ctrl+Enter runs the stage."
            />
            <div className="button-row">
              <Button tone="primary" onClick={run} disabled={stream.streaming} aria-keyshortcuts="Control+Enter">
                {stream.outcome === 'none' ? 'Run stage' : 'Run stage again'}
              </Button>
              <StopButton stop={stop} />
            </div>
            <StopFailure stop={stop} />
          </Panel>
        ) : null}
        <Panel title="Conversation" actions={closed ? <RunState stream={stream} live={live} /> : undefined}>
          <StreamError stream={stream} />
          {stream.reconnecting ? (
            <Banner tone="warn" role="status">
              <p>The connection to the run was lost; asking the server again…</p>
            </Banner>
          ) : null}
          {stream.items.length === 0 && !stream.streaming ? (
            <p className="muted">Nothing running. Run the stage, or send the agent a message.</p>
          ) : (
            <Transcript items={stream.items} label="Live transcript" busy={stream.streaming} />
          )}
          <ChatBox stream={stream} stop={current ? null : stop} />
          {current ? null : <StopFailure stop={stop} />}
        </Panel>
        {current && !stream.streaming ? (
          <Panel title="What the latest run changed">
            <OutputChanges slug={project.slug} stageId={current.id} />
          </Panel>
        ) : null}
        {current ? (
          <Panel title="Approve">
            <ApprovePanel actions={actions} stageName={current.name} disabled={stream.streaming} onRerun={run} />
          </Panel>
        ) : actions.action.state === 'failed' ? (
          <Banner tone="danger" role="alert">
            <p>{actions.action.message}</p>
          </Banner>
        ) : null}
      </div>
      <aside className="project-aside" aria-label="Stage details">
        <ConflictCopies slug={project.slug} />
        {current ? (
          <Panel title="Prompt">
            <PromptPanel key={project.phase} slug={project.slug} phase={project.phase} />
          </Panel>
        ) : null}
        <Panel title="Usage">
          <ProjectUsagePanel
            slug={project.slug}
            stages={usageStages}
            marker={`${live?.ended_at ?? ''}/${historyVersion}`}
          />
        </Panel>
        <Panel title="Earlier turns at this stage">
          <HistoryPanel slug={project.slug} stageId={project.phase} version={historyVersion} />
        </Panel>
        <Panel title="Revert">
          <RevertPanel project={project} actions={actions} />
        </Panel>
      </aside>
    </div>
  );
}

function ProjectTabs({ slug }: { slug: string }) {
  const base = `/projects/${encodeURIComponent(slug)}`;
  const tabs: Array<[string, string, boolean]> = [
    [base, 'Stage', true],
    [`${base}/files`, 'Files', false],
    [`${base}/comments`, 'Comments', false],
    [`${base}/events`, 'Events and notes', false],
    [`${base}/workflow`, 'Workflow', false],
    [`${base}/timeline`, 'Timeline', false],
  ];
  return (
    <nav aria-label="Project" className="project-tabs">
      <ul>
        {tabs.map(([to, label, end]) => (
          <li key={label}>
            <NavLink to={to} end={end}>
              {label}
            </NavLink>
          </li>
        ))}
      </ul>
    </nav>
  );
}

function FileRoute({ slug }: { slug: string }) {
  const { name = '' } = useParams();
  const counts = useCommentCounts(slug);
  const count = counts.get(name);
  return (
    <FileView
      key={name}
      slug={slug}
      name={name}
      commentsLink={
        <Link className="o-button" to={`/projects/${encodeURIComponent(slug)}/comments?file=${encodeURIComponent(name)}`}>
          Comments{count ? ` (${count.open} open)` : ''}
        </Link>
      }
    />
  );
}

function FilesRoute({ slug }: { slug: string }) {
  const counts = useCommentCounts(slug);
  return <FilesPanel slug={slug} commentCounts={counts} />;
}

function CommentsRoute({ project }: { project: ProjectDetail }) {
  const files = useProjectFiles(project.slug);
  return (
    <CommentsPanel
      slug={project.slug}
      files={(files.data ?? []).map((file) => file.name)}
      stages={project.workflow_stages.map((entry) => ({ id: entry.stage.id, name: entry.stage.name }))}
    />
  );
}

function WorkflowRoute({ project }: { project: ProjectDetail }) {
  const client = useQueryClient();
  return (
    <ProjectWorkflowPanel
      slug={project.slug}
      workflowRef={project.workflow_ref}
      stages={project.workflow_stages.map(({ stage }) => ({ id: stage.id, name: stage.name, goal: stage.goal, gate: stage.gate }))}
      currentStageId={project.phase === 'closed' ? null : project.phase}
      onProjectChanged={() => client.invalidateQueries({ queryKey: projectKeys.all })}
    />
  );
}

/** One project: its stage with the run, its files, comments, events and notes, its workflow and its history. */
export function ProjectView() {
  const { slug = '' } = useParams();
  const project = useProject(slug);
  return (
    <section aria-labelledby="project-heading" className="screen">
      <p className="breadcrumb">
        <Link to="/">Projects</Link> /
      </p>
      <h2 id="project-heading">{slug}</h2>
      {project.isPending ? <p role="status">Opening the project…</p> : null}
      {project.isError ? (
        <Banner
          tone="danger"
          role="alert"
          title="Could not open the project"
          actions={<Button onClick={() => void project.refetch()}>Try again</Button>}
        >
          <p>{project.error.message}</p>
        </Banner>
      ) : null}
      {project.data ? (
        <p className="project-meta">
          {project.data.client} · {project.data.workflow_name} <code>{project.data.workflow_ref}</code> · since{' '}
          {project.data.phase_entered}
        </p>
      ) : null}
      <ProjectTabs slug={slug} />
      {/* Files and events need only the slug, so they load alongside the project. */}
      <Routes>
        <Route index element={project.data ? <Workspace key={project.data.slug} project={project.data} /> : null} />
        <Route path="files" element={<FilesRoute slug={slug} />} />
        <Route path="files/:name" element={<FileRoute slug={slug} />} />
        <Route path="comments" element={project.data ? <CommentsRoute project={project.data} /> : null} />
        <Route
          path="events"
          element={<EventsPanel slug={slug} stages={project.data?.workflow_stages.map(({ stage }) => ({ id: stage.id, name: stage.name }))} />}
        />
        <Route path="workflow" element={project.data ? <WorkflowRoute project={project.data} /> : null} />
        <Route
          path="timeline"
          element={
            <Panel title="Timeline">
              <ProjectTimeline slug={slug} />
            </Panel>
          }
        />
        <Route path="*" element={<p>There is no such page in this project.</p>} />
      </Routes>
    </section>
  );
}
