// What other parts of the app may use from this feature.
export { DemoBanner } from './components/DemoBanner';
export { DemoSettings } from './components/DemoSettings';
export { StartNewVault } from './components/StartNewVault';
export { TryDemo } from './components/TryDemo';
