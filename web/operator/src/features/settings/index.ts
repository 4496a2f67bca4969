import { lazy } from 'react';
// What other parts of the app may use from this feature.
// The settings screen loads when first opened.
export const SettingsScreen = lazy(() =>
  import('./components/SettingsScreen').then((module) => ({ default: module.SettingsScreen })),
);
