// In every frame of a presentation, before any of its scripts run: WebRTC is not there, so that a
// page cannot send STUN or TURN to an address of its choice (the engine has no switch that stops
// it). A frame that the page makes has a window of its own at once, before any script of the
// engine runs in it, so each window also cleans the windows of the frames in its document, and
// teaches them to do the same.
(() => {
  'use strict';
  const names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel',
                 'RTCIceCandidate', 'RTCSessionDescription', 'RTCRtpSender', 'RTCRtpReceiver',
                 'RTCRtpTransceiver', 'RTCDtlsTransport', 'RTCIceTransport', 'RTCSctpTransport',
                 'RTCCertificate'];
  const owners = 'iframe, frame, object, embed';
  const done = new WeakSet();

  function lockDown(win) {
    try {
      if (!win || done.has(win)) return;
      done.add(win);
      for (const name of names) delete win[name];
      const sweep = (node) => {
        if (!node || !node.querySelectorAll) return;
        for (const owner of [node, ...node.querySelectorAll(owners)]) {
          if (owner.matches && owner.matches(owners)) lockDown(owner.contentWindow);
        }
      };
      // A frame's window, however the page reaches it: through its element,
      for (const type of ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement',
                          'HTMLEmbedElement']) {
        const prototype = win[type] && win[type].prototype;
        const frameWindow = prototype && Object.getOwnPropertyDescriptor(prototype, 'contentWindow');
        if (!frameWindow) continue;
        for (const property of ['contentWindow', 'contentDocument']) {
          const native = Object.getOwnPropertyDescriptor(prototype, property);
          if (!native) continue;
          Object.defineProperty(prototype, property, {
            ...native,
            get() {
              lockDown(frameWindow.get.call(this));
              return native.get.call(this);
            },
          });
        }
      }
      // or as window[0]: cleaned as it is inserted by a script (synchronously, in the capture
      // phase on the window, before any listener of the page), and once the parser has made it
      // (before the next script of the page runs).
      win.addEventListener('DOMNodeInserted', (event) => sweep(event.target), true);
      const parsed = new win.MutationObserver((records) => {
        for (const record of records) record.addedNodes.forEach(sweep);
      });
      parsed.observe(win.document, { childList: true, subtree: true });
      const attachShadow = win.Element.prototype.attachShadow;
      win.Element.prototype.attachShadow = function (...options) {
        const root = attachShadow.apply(this, options);
        parsed.observe(root, { childList: true, subtree: true });
        return root;
      };
    } catch (error) {
      // Another origin's window: not one the page can use either.
    }
  }

  lockDown(window);
})();
