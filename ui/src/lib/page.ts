// Reloading rebuilds everything (cache, store, timers) and asks the core for its start-up status again.
export function reload_page(): void {
  window.location.reload();
}
