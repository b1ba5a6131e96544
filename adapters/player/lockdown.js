// In every frame of a presentation, before any of its scripts run: what would let a page reach
// out of the kiosk or fill the kiosk's own process is not there. WebRTC and WebTransport would send
// to an address of its choice (the engine has no switch that stops WebRTC); IndexedDB and large
// Blobs are kept in the kiosk's process, beyond the renderer's caps; a worker would have all of
// these out of reach of this script; a media recorder makes Blobs that cannot be weighed first. A
// frame that the page makes has a window of its own at once, before any script of the engine runs
// in it, so each window also cleans the windows of the frames in its document (in shadow trees
// too, declarative ones as well), and teaches them to do the same.
(() => {
  'use strict';
  const names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel',
                 'RTCIceCandidate', 'RTCSessionDescription', 'RTCRtpSender', 'RTCRtpReceiver',
                 'RTCRtpTransceiver', 'RTCDtlsTransport', 'RTCIceTransport', 'RTCSctpTransport',
                 'RTCCertificate', 'WebTransport', 'WebTransportError',
                 'WebTransportBidirectionalStream', 'WebTransportDatagramDuplexStream',
                 'indexedDB', 'IDBFactory', 'IDBDatabase', 'IDBKeyRange', 'IDBObjectStore',
                 'IDBTransaction', 'IDBRequest', 'IDBOpenDBRequest', 'IDBIndex', 'IDBCursor',
                 'IDBCursorWithValue', 'Worker', 'SharedWorker', 'MediaRecorder'];
  // What the Blobs a page makes itself may hold at once (the shipped movies use none).
  const blobBytes = 64 << 20;
  const owners = 'iframe, frame, object, embed';
  // A window locked once, by this script in its own frame or by its parent's, is not locked
  // again. The mark cannot be taken away; a page could only set it on a window it can reach, and
  // every way to one locks it first.
  const done = Symbol.for('kiosk lockdown');
  const { apply, defineProperty } = Reflect; // the page's own scripts may replace the globals'
  const hasOwn = Object.prototype.hasOwnProperty;

  // Blobs and Files made from the page's own data count against blobBytes while they live; one
  // past it is refused, as a full store would refuse it.
  let heldBlobBytes = 0;
  const blobsGone = new FinalizationRegistry((size) => { heldBlobBytes -= size; });
  function room(win, size) {
    if (heldBlobBytes + size > blobBytes)
      throw new win.DOMException('The kiosk keeps no more Blobs', 'QuotaExceededError');
  }
  function held(blob) {
    heldBlobBytes += blob.size;
    blobsGone.register(blob, blob.size);
    return blob;
  }
  function capBlobs(win) {
    for (const type of ['Blob', 'File']) {
      const Native = win[type];
      if (!Native) continue;
      const Capped = function (...parts) {
        if (!new.target) return Native(...parts);
        // Weighed before it is made: once made, its bytes are in the kiosk's process.
        let size = 0;
        for (const part of parts[0] || []) {
          if (typeof part === 'string') size += part.length * 3; // at most, as UTF-8
          else if (part && typeof part.byteLength === 'number') size += part.byteLength;
          else if (!(part instanceof Native)) size += String(part).length * 3;
        }
        room(win, size);
        return held(Reflect.construct(Native, parts, new.target));
      };
      Capped.prototype = Native.prototype;
      Object.defineProperty(Native.prototype, 'constructor', { value: Capped, writable: true,
                                                                configurable: true });
      win[type] = Capped;
    }
    capMadeBlobs(win, win.Blob);
  }

  // The Blobs the engine would make for a page (a body's, an XHR's, a canvas's picture) are made
  // from their bytes in the renderer instead, so that the bound weighs them first: past it the
  // page gets QuotaExceededError, or null where the engine gives null for a failure.
  function capMadeBlobs(win, Blob) {
    const replace = (prototype, name, value) => {
      if (prototype && name in prototype)
        Object.defineProperty(prototype, name, { value, writable: true, configurable: true });
    };
    for (const type of ['Response', 'Request']) {
      const prototype = win[type] && win[type].prototype;
      replace(prototype, 'blob', function blob() {
        const mime = this.headers.get('Content-Type') || '';
        return this.arrayBuffer().then((bytes) => new Blob([bytes], { type: mime }));
      });
      // A form's files too: the body that holds them is weighed before the engine parses it.
      const nativeFormData = prototype && prototype.formData;
      replace(prototype, 'formData', function formData(...rest) {
        // A body already read fails as the engine's own would: a rejection, not a throw.
        return new win.Promise((resolve) => resolve(this.clone().arrayBuffer())).then((bytes) => {
          room(win, bytes.byteLength);
          return nativeFormData.apply(this, rest).then((form) => {
            for (const [, value] of form) if (value instanceof win.Blob) held(value);
            return form;
          });
        });
      });
    }

    const xhr = win.XMLHttpRequest && win.XMLHttpRequest.prototype;
    const typeOf = xhr && Object.getOwnPropertyDescriptor(xhr, 'responseType');
    const responseOf = xhr && Object.getOwnPropertyDescriptor(xhr, 'response');
    if (typeOf && responseOf) {
      const wantsBlob = new WeakSet();
      const made = new WeakMap(); // the Blob given for each response's bytes
      Object.defineProperty(xhr, 'responseType', {
        ...typeOf,
        get() { return wantsBlob.has(this) ? 'blob' : typeOf.get.call(this); },
        set(value) {
          const blob = String(value) === 'blob';
          typeOf.set.call(this, blob ? 'arraybuffer' : value);
          if (blob) wantsBlob.add(this);
          else if (typeOf.get.call(this) !== 'arraybuffer' || value === 'arraybuffer')
            wantsBlob.delete(this); // a value the engine took, not one it ignored
        },
      });
      Object.defineProperty(xhr, 'response', {
        ...responseOf,
        get() {
          const bytes = responseOf.get.call(this);
          if (!wantsBlob.has(this) || bytes === null) return bytes;
          if (!made.has(bytes)) {
            let blob = null;
            try {
              blob = new Blob([bytes], { type: this.getResponseHeader('Content-Type') || '' });
            } catch (error) {
              // Past the bound: the response is null, as a failed one.
            }
            made.set(bytes, blob);
          }
          return made.get(bytes);
        },
      });
    }

    // A canvas's picture: encoded in the renderer, then weighed.
    const canvas = win.HTMLCanvasElement && win.HTMLCanvasElement.prototype;
    const toDataURL = canvas && canvas.toDataURL;
    const picture = (source, type, quality) => {
      const url = toDataURL.call(source, type, quality); // a tainted canvas throws here
      if (url === 'data:,') return null; // nothing to encode
      const text = win.atob(url.slice(url.indexOf(',') + 1));
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      return new Blob([bytes], { type: url.slice(5, url.indexOf(';')) });
    };
    replace(canvas, 'toBlob', function toBlob(callback, type, quality) {
      if (typeof callback !== 'function') throw new win.TypeError('toBlob needs a callback');
      let blob = null;
      try {
        blob = picture(this, type, quality);
      } catch (error) {
        if (error.name !== 'QuotaExceededError') throw error; // a tainted canvas, as the engine's
      }
      win.setTimeout(() => callback(blob));
    });
    const offscreen = win.OffscreenCanvas && win.OffscreenCanvas.prototype;
    replace(offscreen, 'convertToBlob', function convertToBlob(options = {}) {
      return new win.Promise((resolve) => {
        if (!this.width || !this.height)
          throw new win.DOMException('The canvas has no pixels', 'IndexSizeError');
        const copy = win.document.createElement('canvas');
        copy.width = this.width;
        copy.height = this.height;
        copy.getContext('2d').drawImage(this, 0, 0);
        resolve(picture(copy, options.type, options.quality));
      });
    });
  }

  function lockDown(win) {
    try {
      if (!win || apply(hasOwn, win, [done])) return;
      defineProperty(win, done, { value: true });
      for (const name of names) delete win[name];
      capBlobs(win);
      const observed = new WeakSet();
      const sweep = (node) => {
        // Every frame of the document, the ones in closed shadow trees too;
        for (let i = 0; i < win.length; ++i) lockDown(win[i]);
        if (!node || !node.querySelectorAll) return;
        for (const owner of [node, ...node.querySelectorAll(owners)]) {
          if (owner.matches && owner.matches(owners)) lockDown(owner.contentWindow);
        }
        // and the shadow trees the parser made from markup, which no observer of the document sees.
        for (const host of [node, ...node.querySelectorAll('*')]) {
          const root = host.shadowRoot;
          if (root && !observed.has(root)) {
            observed.add(root);
            parsed.observe(root, { childList: true, subtree: true });
            sweep(root);
          }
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
