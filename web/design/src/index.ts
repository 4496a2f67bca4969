// The shared components; import './tokens.css' and './components.css' once
// from the app's entry.
export { AppFrame } from './AppFrame';
export { Banner, type BannerTone } from './Banner';
export { Button, type ButtonTone } from './Button';
export { Dialog } from './Dialog';
export { SelectField, TextAreaField, TextField } from './Field';
export { Panel } from './Panel';
export { StatusLight, type LightState } from './StatusLight';
export {
  ACCESS_DENIED_STATUS,
  API_PREFIX,
  ApiError,
  createApiClient,
  detailMessage,
  errorText,
  type ApiClient,
  type ApiClientOptions,
  type RequestOptions,
  type ValidationIssue,
} from './api-client';
