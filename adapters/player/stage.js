// In the Flash stage's own script world, which the movie's scripts (ExternalInterface, javascript:
// URLs) cannot reach: whether the emulator shows something other than the movie (its error or
// warning), or no longer shows anything. The player asks stageFailure() in this world; the page's
// title or anything else the movie can write is not taken for the emulator's word.
(() => {
  'use strict';
  if (window.stageFailure) return; // given twice, it runs once
  let failure = '';
  let shown = false; // the emulator has been on the stage
  const reasonOf = (node) => {
    const message = node.querySelector && node.querySelector('#panic-body');
    return (message || node).innerText || node.textContent || '';
  };
  const watchPlayer = (player) => {
    if (!player.shadowRoot) return;
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          const overlay = node.matches && node.matches('#panic, #message-overlay') ? node
            : node.querySelector && node.querySelector('#panic, #message-overlay');
          if (overlay && !failure) failure = reasonOf(overlay) || 'an error of the emulator';
        }
      }
    }).observe(player.shadowRoot, { childList: true, subtree: true });
  };
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.localName === 'ruffle-player') {
          shown = true;
          watchPlayer(node);
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
  window.stageFailure = () => {
    if (!failure && shown && !document.querySelector('ruffle-player'))
      failure = 'the emulator left the stage';
    return failure.replace(/\s+/g, ' ').trim().slice(0, 200);
  };
})();
