import { useCallback, useRef, useState } from 'react';
import { setRunStatus } from './run-status';
import { approveStage, gateBlockedOf, overrideGate, revertToStage, type GateBlocked } from '../api/runs';

export type ActionState =
  | { state: 'idle' }
  | { state: 'busy' }
  | { state: 'gate_blocked'; gate: GateBlocked }
  | { state: 'failed'; message: string; gate: GateBlocked | null }
  | { state: 'moved'; to: string; how: 'advanced' | 'reverted' };

function gateOf(current: ActionState): GateBlocked | null {
  return current.state === 'gate_blocked' || current.state === 'failed' ? current.gate : null;
}

/**
 * Approve, gate override and revert of one project. A blocked gate is a
 * state of its own, with the actions the server offers; a failed override
 * keeps the gate so the translator can correct the reason and try again.
 */
export function useStageActions(slug: string, onMoved: () => void) {
  const [action, setAction] = useState<ActionState>({ state: 'idle' });
  const actionRef = useRef(action);
  actionRef.current = action;

  const approve = useCallback(
    async (summary: string): Promise<boolean> => {
      setAction({ state: 'busy' });
      try {
        const answer = await approveStage(slug, summary);
        setRunStatus(slug, 'idle');
        setAction({ state: 'moved', to: answer.advanced_to, how: 'advanced' });
        onMoved();
        return true;
      } catch (error) {
        const gate = gateBlockedOf(error);
        if (gate) {
          setRunStatus(slug, 'gate_blocked');
          setAction({ state: 'gate_blocked', gate });
          return false;
        }
        setAction({ state: 'failed', message: error instanceof Error ? error.message : String(error), gate: null });
        return false;
      }
    },
    [slug, onMoved],
  );

  const override = useCallback(
    async (summary: string, reason: string): Promise<boolean> => {
      const gate = gateOf(actionRef.current);
      setAction({ state: 'busy' });
      try {
        const answer = await overrideGate(slug, summary, reason);
        setRunStatus(slug, 'idle');
        setAction({ state: 'moved', to: answer.advanced_to, how: 'advanced' });
        onMoved();
        return true;
      } catch (error) {
        setAction({ state: 'failed', message: error instanceof Error ? error.message : String(error), gate });
        return false;
      }
    },
    [slug, onMoved],
  );

  const revert = useCallback(
    async (stageId: string, reason: string) => {
      setAction({ state: 'busy' });
      try {
        const answer = await revertToStage(slug, stageId, reason);
        setRunStatus(slug, 'idle');
        setAction({ state: 'moved', to: answer.reverted_to, how: 'reverted' });
        onMoved();
      } catch (error) {
        setAction({ state: 'failed', message: error instanceof Error ? error.message : String(error), gate: null });
      }
    },
    [slug, onMoved],
  );

  const reset = useCallback(() => setAction({ state: 'idle' }), []);

  return { action, gate: gateOf(action), approve, override, revert, reset };
}

export type StageActions = ReturnType<typeof useStageActions>;
