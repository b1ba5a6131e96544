// In every frame of a presentation, before any of its scripts run: WebRTC is not there, so that a
// page cannot send STUN or TURN to an address of its choice (the engine has no switch that stops
// it). A frame that the page makes has a window of its own at once, before any script of the
// engine runs in it, so each window also cleans the frames inserted into its document, there and
// then, and teaches them to do the same.
(() => {
  'use strict';
  const names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel',
                 'RTCIceCandidate', 'RTCSessionDescription', 'RTCRtpSender', 'RTCRtpReceiver',
                 'RTCRtpTransceiver', 'RTCDtlsTransport', 'RTCIceTransport', 'RTCSctpTransport',
                 'RTCCertificate'];
  const owners = 'iframe, frame, object, embed';

  function lockDown(win) {
    try {
      if (!win || win.__kioskLockedDown) return;
      for (const name of names) delete win[name];
      Object.defineProperty(win, '__kioskLockedDown', { value: true });
      // Synchronous, in the capture phase on the window: before any listener of the page.
      win.addEventListener('DOMNodeInserted', (event) => {
        const node = event.target;
        if (!node || !node.querySelectorAll) return;
        for (const owner of [node, ...node.querySelectorAll(owners)]) {
          if (owner.matches && owner.matches(owners)) lockDown(owner.contentWindow);
        }
      }, true);
    } catch (error) {
      // Another origin's window: not one the page can use either.
    }
  }

  lockDown(window);
})();
