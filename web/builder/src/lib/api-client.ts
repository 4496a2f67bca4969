// The builder's client for its API (the shared client with the builder's own
// words); every request of the page goes through it.
import { createApiClient } from '@orvik/design';

export { ApiError, detailMessage, errorText, type RequestOptions } from '@orvik/design';

export const ACCESS_DENIED_MESSAGE =
  'This page is not allowed to use the Orvik Workflow Builder. Open the address that the builder printed ' +
  'when it started (it ends in "?token=…"), or close the builder and start it again.';

const client = createApiClient({
  unreachableMessage: 'Cannot reach the builder server.',
  accessDeniedMessage: ACCESS_DENIED_MESSAGE,
});

export const { api, apiFetch, apiRequest, apiText, errorFromResponse, accessDenied } = client;
