export { ProjectView } from './components/ProjectView';
