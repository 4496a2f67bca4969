/**
 * The whole page starts again on the dashboard after a change of vault:
 * every screen, cache and stream then belongs to the vault now loaded.
 */
export function reloadOnDashboard() {
  window.location.hash = '#/';
  window.location.reload();
}
