import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { StageActions } from '../hooks/use-stage-actions';
import { ApprovePanel } from './ApprovePanel';

function actionsAnswering(approved: boolean): StageActions {
  return {
    action: { state: 'idle' },
    gate: null,
    approve: vi.fn(async () => approved),
    override: vi.fn(async () => approved),
    revert: vi.fn(async () => undefined),
    reset: vi.fn(),
  };
}

describe('the approval summary', () => {
  it.each([
    { approved: true, left: '' },
    { approved: false, left: 'Draft checked with the client' },
  ])('after an approval that succeeded: $approved, the box holds "$left"', async ({ approved, left }) => {
    const actions = actionsAnswering(approved);
    render(<ApprovePanel actions={actions} stageName="Draft" disabled={false} onRerun={() => undefined} />);
    const box = screen.getByLabelText('Summary of the stage') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'Draft checked with the client' } });

    fireEvent.click(screen.getByRole('button', { name: 'Approve Draft' }));

    await waitFor(() => expect(actions.approve).toHaveBeenCalledWith('Draft checked with the client'));
    await waitFor(() => expect(box.value).toBe(left));
  });
});
