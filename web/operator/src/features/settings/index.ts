// What other parts of the app may use from this feature.
export { SettingsScreen } from './components/SettingsScreen';
