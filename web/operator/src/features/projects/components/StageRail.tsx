import type { ProjectDetail } from '../api/projects';

const STATE_TEXT = { done: 'done', current: 'current', pending: 'upcoming' } as const;

/** The workflow's stages in order, with the project's place among them. */
export function StageRail({ project }: { project: ProjectDetail }) {
  return (
    <ol className="stage-rail" aria-label="Stages">
      {project.workflow_stages.map(({ stage, state }) => (
        <li key={stage.id} className={`stage-rail-item stage-${state}`} aria-current={state === 'current' ? 'step' : undefined}>
          <span className="stage-rail-dot" aria-hidden="true" />
          <span className="stage-rail-name">{stage.name}</span>
          <span className="visually-hidden"> ({STATE_TEXT[state]})</span>
          {stage.gate ? <span className="stage-rail-gate">gate</span> : null}
        </li>
      ))}
      {project.phase === 'closed' ? <li className="stage-rail-item stage-current">Closed</li> : null}
    </ol>
  );
}
