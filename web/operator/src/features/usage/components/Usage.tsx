import { Banner } from '@orvik/design';
import { useProjectUsage } from '../hooks/use-usage-totals';
import { describeUsage, formatCost, formatTokens, type UsageTotals } from '../hooks/usage-totals';

/** One run's usage or a sum, as one readable line. */
export function UsageLine({ totals, className }: { totals: UsageTotals; className?: string }) {
  const parts = describeUsage(totals);
  if (parts.length === 0) return null;
  return <span className={className}>{parts.join(' · ')}</span>;
}

function costOrTokens(totals: UsageTotals): string {
  if (totals.costUsd !== null) return formatCost(totals.costUsd);
  if (totals.inputTokens !== null || totals.outputTokens !== null) {
    return `${formatTokens((totals.inputTokens ?? 0) + (totals.outputTokens ?? 0))} tokens`;
  }
  return '—';
}

export interface UsageStage {
  id: string;
  name: string;
}

/** Usage per stage and for the whole project, summed from the stages' histories. */
export function ProjectUsagePanel({ slug, stages, marker }: { slug: string; stages: UsageStage[]; marker: string }) {
  const usage = useProjectUsage(
    slug,
    stages.map((stage) => stage.id),
    marker,
  );
  if (usage.error) {
    return (
      <Banner tone="danger" title="Could not add up the usage">
        <p>{usage.error.message}</p>
      </Banner>
    );
  }
  if (usage.pending) return <p role="status">Adding up the usage…</p>;
  const reported = stages.filter((stage) => (usage.stages.get(stage.id)?.runs ?? 0) > 0);
  if (reported.length === 0) return <p className="muted">No run has reported its usage yet.</p>;
  return (
    <table className="usage-table" aria-label="Usage per stage">
      <thead>
        <tr>
          <th scope="col">Stage</th>
          <th scope="col">Runs</th>
          <th scope="col">Cost</th>
        </tr>
      </thead>
      <tbody>
        {reported.map((stage) => {
          const totals = usage.stages.get(stage.id)!;
          return (
            <tr key={stage.id} title={describeUsage(totals).join(' · ')}>
              <th scope="row">{stage.name}</th>
              <td>{totals.runs}</td>
              <td>{costOrTokens(totals)}</td>
            </tr>
          );
        })}
      </tbody>
      <tfoot>
        <tr>
          <th scope="row">Project</th>
          <td>{usage.total.runs}</td>
          <td>{costOrTokens(usage.total)}</td>
        </tr>
        <tr>
          <td colSpan={3} className="usage-detail">
            <UsageLine totals={usage.total} />
          </td>
        </tr>
      </tfoot>
    </table>
  );
}

/** A dashboard cell: the project's cost so far (or its tokens), the rest on hover. */
export function UsageCell({ slug, stageIds, marker }: { slug: string; stageIds: string[]; marker: string }) {
  const usage = useProjectUsage(slug, stageIds, marker);
  if (usage.error) return <span className="muted" title={usage.error.message}>?</span>;
  if (usage.pending) return <span className="muted">…</span>;
  if (usage.total.runs === 0) return <span className="muted">—</span>;
  return <span title={describeUsage(usage.total).join(' · ')}>{costOrTokens(usage.total)}</span>;
}
