import { lazy } from 'react';

export { SearchBox } from './components/SearchBox';
export { FoundLine } from './components/FoundLine';
export { groupByProject, hitTarget, lineOf, splitSnippet } from './components/search-results';
export { searchVault, type SearchHit } from './api/search';

// The results screen loads when first opened.
export const SearchScreen = lazy(() =>
  import('./components/SearchScreen').then((module) => ({ default: module.SearchScreen })),
);
