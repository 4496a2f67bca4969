// What other parts of the app may use from this feature.
export { EventsPanel, eventKeys } from './components/EventsPanel';
