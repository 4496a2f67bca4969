// The shared components; import './tokens.css' and './components.css' once
// from the app's entry.
export { AppFrame } from './AppFrame';
export { Banner, type BannerTone } from './Banner';
export { Button, type ButtonTone } from './Button';
export { Dialog } from './Dialog';
export { SelectField, TextAreaField, TextField } from './Field';
export { Panel } from './Panel';
export { StatusLight, type LightState } from './StatusLight';
