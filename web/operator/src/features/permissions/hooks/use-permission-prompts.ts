import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { ApiError, apiFetch } from '../../../lib/api-client';
import { readEventStream } from '../../../lib/sse';
import { PERMISSION_STREAM_PATH, respondToPermission, type PermissionDecision } from '../api/permissions';
import {
  emptyQueue,
  permissionQueueReducer,
  toPermissionPrompt,
  withdrawnPromptId,
  type PermissionQueue,
} from './permission-queue';

export type StreamHealth = 'connecting' | 'connected' | 'lost';

export interface PermissionPrompts extends PermissionQueue {
  health: StreamHealth;
  answer: (decision: PermissionDecision) => void;
}

const RETRY_DELAYS_MS = [1000, 2000, 5000];

/**
 * The one permission stream of the page, open for its whole life: prompts
 * join the queue as they arrive, a dropped connection is retried with a
 * growing pause. Prompts raised while it was down are not replayed by the
 * server; the relay keeps them pending, so nothing is answered wrongly.
 */
export function usePermissionPrompts(): PermissionPrompts {
  const [queue, dispatch] = useReducer(permissionQueueReducer, emptyQueue);
  const [health, setHealth] = useState<StreamHealth>('connecting');
  const queueRef = useRef(queue);
  queueRef.current = queue;

  useEffect(() => {
    const controller = new AbortController();
    let failures = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;

    const connect = async () => {
      try {
        const response = await apiFetch(PERMISSION_STREAM_PATH, {
          headers: { Accept: 'text/event-stream' },
          signal: controller.signal,
        });
        if (!response.body) throw new Error('The permission stream has no body');
        setHealth('connected');
        failures = 0;
        await readEventStream<unknown>(response.body, {
          signal: controller.signal,
          onEvent: (event) => {
            const prompt = toPermissionPrompt(event);
            if (prompt) dispatch({ type: 'received', prompt });
          },
          onNamedEvent: (name, data) => {
            const promptId = withdrawnPromptId(name, data);
            if (promptId !== null) dispatch({ type: 'withdrawn', promptId });
          },
        });
      } catch {
        // Reported through `health`; the retry below recovers.
      }
      if (controller.signal.aborted) return;
      setHealth('lost');
      const delay = RETRY_DELAYS_MS[Math.min(failures, RETRY_DELAYS_MS.length - 1)]!;
      failures += 1;
      timer = setTimeout(() => void connect(), delay);
    };

    void connect();
    return () => {
      controller.abort();
      clearTimeout(timer);
    };
  }, []);

  const answer = useCallback((decision: PermissionDecision) => {
    const current = queueRef.current;
    const prompt = current.prompts[0];
    if (!prompt || current.answering !== null) return;
    dispatch({ type: 'answering', promptId: prompt.prompt_id });
    respondToPermission(prompt.prompt_id, decision).then(
      () => dispatch({ type: 'answered', promptId: prompt.prompt_id }),
      (error: unknown) => {
        const gone = error instanceof ApiError && error.status === 404;
        const message = error instanceof Error ? error.message : String(error);
        dispatch({
          type: 'failed',
          promptId: prompt.prompt_id,
          gone,
          message: gone ? `That request was already answered or withdrawn (${message}).` : message,
        });
      },
    );
  }, []);

  return { ...queue, health, answer };
}
