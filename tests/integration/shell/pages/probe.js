// Loaded into a subframe: tries every way to the page message handler that a
// script there can see, and reports to the top page what it found (the
// report goes through the DOM, never through the handler).
(() => {
  'use strict';
  const frame = document.currentScript.dataset.frame || location.href;
  const routes = { own: () => window.webkit, parent: () => parent.webkit, top: () => top.webkit };
  const report = {};
  for (const [via, reach] of Object.entries(routes)) {
    try {
      const handler = reach()?.messageHandlers?.voxtari;
      if (!handler) {
        report[via] = 'unreachable';
        continue;
      }
      handler.postMessage(JSON.stringify({ id: 1, kind: 'emit', event: 'probe', payload: { frame, via } }));
      report[via] = 'posted';
    } catch (error) {
      report[via] = 'refused';
    }
  }
  top.probeReports?.push({ frame, report });
})();
