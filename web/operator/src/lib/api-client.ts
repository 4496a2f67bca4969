// The operator's client for its API (the shared client with the operator's
// own words); every request of the page goes through it.
import { createApiClient } from '@orvik/design';
import { takeEarlyResponse } from './early-paths';

export { ApiError, detailMessage, errorText, type RequestOptions } from '@orvik/design';

export const ACCESS_DENIED_MESSAGE =
  'This page is not allowed to use Orvik-Workflow. Open the address that Orvik-Workflow printed ' +
  'when it started (it ends in "?token=…"), or close Orvik-Workflow and start it again.';

const client = createApiClient({
  unreachableMessage: 'Cannot reach the Orvik-Workflow server. Is it running?',
  accessDeniedMessage: ACCESS_DENIED_MESSAGE,
  takeEarlyResponse,
});

export const { api, apiFetch, apiRequest, apiText, errorFromResponse, accessDenied } = client;
