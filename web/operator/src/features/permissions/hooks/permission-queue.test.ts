// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { PermissionPrompt } from '../api/permissions';
import {
  emptyQueue,
  permissionQueueReducer,
  toPermissionPrompt,
  withdrawnPromptId,
  type PermissionQueue,
  type QueueAction,
} from './permission-queue';

const prompt = (id: string): PermissionPrompt => ({ prompt_id: id, tool: 'Bash', tool_input: null, reason: null });

function run(actions: QueueAction[], start: PermissionQueue = emptyQueue): PermissionQueue {
  return actions.reduce(permissionQueueReducer, start);
}

describe('the permission queue', () => {
  it.each([
    {
      why: 'prompts wait in the order they came',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'received', prompt: prompt('b') },
      ],
      ids: ['a', 'b'],
      answering: null,
      error: null,
    },
    {
      why: 'the same prompt twice is kept once',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'received', prompt: prompt('a') },
      ],
      ids: ['a'],
      answering: null,
      error: null,
    },
    {
      why: 'a second answer while one is being posted is ignored',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'answering', promptId: 'a' },
        { type: 'answering', promptId: 'a' },
      ],
      ids: ['a'],
      answering: 'a',
      error: null,
    },
    {
      why: 'an answered prompt leaves and the next one shows',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'received', prompt: prompt('b') },
        { type: 'answering', promptId: 'a' },
        { type: 'answered', promptId: 'a' },
      ],
      ids: ['b'],
      answering: null,
      error: null,
    },
    {
      why: 'a failed post keeps the prompt for another try',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'answering', promptId: 'a' },
        { type: 'failed', promptId: 'a', message: 'Cannot reach', gone: false },
      ],
      ids: ['a'],
      answering: null,
      error: 'Cannot reach',
    },
    {
      why: 'a prompt the server no longer knows is dropped, with the reason',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'received', prompt: prompt('b') },
        { type: 'answering', promptId: 'a' },
        { type: 'failed', promptId: 'a', message: 'Unknown prompt_id', gone: true },
      ],
      ids: ['b'],
      answering: null,
      error: 'Unknown prompt_id',
    },
    {
      why: 'a withdrawn prompt leaves, shown or waiting',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'received', prompt: prompt('b') },
        { type: 'received', prompt: prompt('c') },
        { type: 'withdrawn', promptId: 'b' },
        { type: 'withdrawn', promptId: 'a' },
      ],
      ids: ['c'],
      answering: null,
      error: null,
    },
    {
      why: 'a prompt withdrawn while its answer is posted frees the buttons, and the late 404 says nothing',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'received', prompt: prompt('b') },
        { type: 'answering', promptId: 'a' },
        { type: 'withdrawn', promptId: 'a' },
        { type: 'failed', promptId: 'a', message: 'Unknown prompt_id', gone: true },
      ],
      ids: ['b'],
      answering: null,
      error: null,
    },
    {
      why: 'the answer of a withdrawn prompt arriving late does not touch the next one being answered',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'received', prompt: prompt('b') },
        { type: 'answering', promptId: 'a' },
        { type: 'withdrawn', promptId: 'a' },
        { type: 'answering', promptId: 'b' },
        { type: 'answered', promptId: 'a' },
      ],
      ids: ['b'],
      answering: 'b',
      error: null,
    },
    {
      why: 'withdrawing an unknown prompt changes nothing',
      actions: [
        { type: 'received', prompt: prompt('a') },
        { type: 'withdrawn', promptId: 'zzz' },
      ],
      ids: ['a'],
      answering: null,
      error: null,
    },
  ] as Array<{ why: string; actions: QueueAction[]; ids: string[]; answering: string | null; error: string | null }>)(
    '$why',
    ({ actions, ids, answering, error }) => {
      const queue = run(actions);
      expect(queue.prompts.map((p) => p.prompt_id)).toEqual(ids);
      expect(queue.answering).toBe(answering);
      expect(queue.error).toBe(error);
    },
  );

  it.each([
    {
      frame: { prompt_id: 'p1', tool: 'Bash', tool_input: { command: 'ls' }, reason: 'why' },
      prompt: { prompt_id: 'p1', tool: 'Bash', tool_input: { command: 'ls' }, reason: 'why' },
    },
    { frame: { prompt_id: 'p1', tool: 'Bash' }, prompt: { prompt_id: 'p1', tool: 'Bash', tool_input: null, reason: null } },
    { frame: { prompt_id: 'p1', tool: 'Bash', tool_input: [1] }, prompt: { prompt_id: 'p1', tool: 'Bash', tool_input: null, reason: null } },
    { frame: { tool: 'Bash' }, prompt: null },
    { frame: 'data', prompt: null },
  ])('reads the frame $frame', ({ frame, prompt: expected }) => {
    expect(toPermissionPrompt(frame)).toEqual(expected);
  });

  it.each([
    { name: 'prompt_withdrawn', data: { prompt_id: 'p1' }, id: 'p1' },
    { name: 'prompt_withdrawn', data: { prompt_id: 7 }, id: null },
    { name: 'prompt_withdrawn', data: 'p1', id: null },
    { name: 'something_else', data: { prompt_id: 'p1' }, id: null },
  ])('reads the named frame $name $data', ({ name, data, id }) => {
    expect(withdrawnPromptId(name, data)).toBe(id);
  });
});
