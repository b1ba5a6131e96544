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
  // What the lockdown of a frame uses later, as the page adds frames, is taken before the page's
  // scripts could replace it: the page's own built-ins (iterators, DOM methods, window.length)
  // would otherwise hide a frame from it.
  const { apply, construct, defineProperty, getOwnPropertyDescriptor } = Reflect;
  const hasOwn = Object.prototype.hasOwnProperty;
  const method = (prototype, name) => getOwnPropertyDescriptor(prototype, name).value;
  const getter = (prototype, name) => getOwnPropertyDescriptor(prototype, name).get;
  const { has: weakHas, add: weakAdd } = WeakSet.prototype;
  const weakMapSet = WeakMap.prototype.set;
  const toText = String;
  const { set: mapSet, delete: mapDelete } = Map.prototype;
  const { register } = FinalizationRegistry.prototype;

  // Blobs and Files made from the page's own data count against blobBytes while they live; one
  // past it is refused, as a full store would refuse it.
  let heldBlobBytes = 0;
  const blobsGone = new FinalizationRegistry((size) => { heldBlobBytes -= size; });
  function room(win, size) {
    if (!(heldBlobBytes + size <= blobBytes)) // a size that is no number has no room either
      throw new win.DOMException('The kiosk keeps no more Blobs', 'QuotaExceededError');
  }
  // The engine's own sizes, which only a genuine Blob or buffer has: read on anything else, the
  // getter throws and nothing is read.
  const blobSize = getter(Blob.prototype, 'size');
  const byteLengths = [getter(ArrayBuffer.prototype, 'byteLength'),
                       getter(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength'),
                       getter(DataView.prototype, 'byteLength')];
  function read(size, value) {
    try {
      return apply(size, value, []);
    } catch (error) {
      return undefined;
    }
  }
  const isBlob = (value) => read(blobSize, value) !== undefined;
  // The script object of a counted Blob is a key of this set. That also keeps the engine from
  // dropping the object while the Blob itself lives on (in a form, say), and counting it gone.
  const counted = new WeakSet();
  function held(blob) {
    apply(weakAdd, counted, [blob]);
    const size = read(blobSize, blob);
    heldBlobBytes += size;
    apply(register, blobsGone, [blob, size]);
    return blob;
  }
  // A slice keeps the bytes of the Blob it was cut from: it keeps that Blob, and its count, as
  // long as it lives itself.
  const cutFrom = new WeakMap();
  // A part of a Blob as the engine would take it, and what it weighs: a genuine Blob or buffer as
  // it is, anything else as the text it gives (once: a second ask could give a longer one).
  function weighed(part) {
    if (typeof part === 'string') return { part, weight: part.length * 3 }; // at most, as UTF-8
    // A Blob's bytes are held already.
    if (isBlob(part)) return { part, weight: 0 };
    for (let i = 0; i < byteLengths.length; ++i) {
      const bytes = read(byteLengths[i], part);
      if (bytes !== undefined) return { part, weight: bytes };
    }
    const text = toText(part);
    return { part: text, weight: text.length * 3 };
  }
  // An iterable of the lockdown's own, which a page cannot make give something else.
  function iterable(list) {
    return {
      [Symbol.iterator]: () => {
        let i = 0;
        return {
          next: () => (i < list.length ? { value: list[i++], done: false }
                                       : { value: undefined, done: true }),
        };
      },
    };
  }
  function capBlobs(win) {
    const types = ['Blob', 'File'];
    for (let t = 0; t < types.length; ++t) {
      const Native = win[types[t]];
      if (!Native) continue;
      const Capped = function (...parts) {
        if (!new.target) return Native(...parts);
        // Weighed before it is made, and made of what was weighed: once made, its bytes are in the
        // kiosk's process.
        const list = [];
        let size = 0;
        if (parts[0] !== undefined && parts[0] !== null) {
          const given = parts[0][Symbol.iterator]();
          for (let step = given.next(); !step.done; step = given.next()) {
            const { part, weight } = weighed(step.value);
            list[list.length] = part;
            size += weight;
          }
          parts[0] = iterable(list);
        }
        room(win, size);
        return held(construct(Native, parts, new.target));
      };
      Capped.prototype = Native.prototype;
      defineProperty(Native.prototype, 'constructor', { value: Capped, writable: true,
                                                        configurable: true });
      win[types[t]] = Capped;
    }
    const cut = method(win.Blob.prototype, 'slice');
    defineProperty(win.Blob.prototype, 'slice', {
      value: function slice(...range) {
        const part = apply(cut, this, range);
        apply(weakMapSet, cutFrom, [part, this]);
        return part;
      },
      writable: true, enumerable: true, configurable: true,
    });
    capMadeBlobs(win, win.Blob);
    capBlobUrls(win);
  }

  // A Blob's URL keeps its bytes in the kiosk's process until it is revoked, after the Blob itself
  // is gone: the Blob is kept, and counted, as long.
  function capBlobUrls(win) {
    const URL = win.URL;
    const { createObjectURL: create, revokeObjectURL: revoke } = URL;
    const blobOf = new Map(); // each URL the page made for a Blob, and that Blob
    const replace = (name, value) =>
      defineProperty(URL, name, { value, writable: true, enumerable: true, configurable: true });
    replace('createObjectURL', function createObjectURL(object) {
      const url = apply(create, URL, [object]);
      if (isBlob(object)) apply(mapSet, blobOf, [url, object]);
      return url;
    });
    replace('revokeObjectURL', function revokeObjectURL(url) {
      const text = toText(url);
      apply(revoke, URL, [text]);
      apply(mapDelete, blobOf, [text]);
    });
  }

  // The Blobs the engine would make for a page (a body's, an XHR's, a canvas's picture) are made
  // from their bytes in the renderer instead, so that the bound weighs them first: past it the
  // page gets QuotaExceededError, or null where the engine gives null for a failure.
  function capMadeBlobs(win, Blob) {
    const replace = (prototype, name, value) => {
      if (prototype && name in prototype)
        defineProperty(prototype, name, { value, writable: true, configurable: true });
    };
    // A body's methods, a form's and a promise's then as the engine has them: with the page's own,
    // the lockdown could weigh one body and hand the engine another, or miss a form's files.
    const Promise = win.Promise;
    const then = method(Promise.prototype, 'then');
    const headerOf = method(win.Headers.prototype, 'get');
    const FormData = win.FormData;
    const { append, entries } = FormData.prototype;
    const nextEntry = method(Object.getPrototypeOf(apply(entries, new FormData(), [])), 'next');
    const bodies = ['Response', 'Request'];
    for (let b = 0; b < bodies.length; ++b) {
      const prototype = win[bodies[b]] && win[bodies[b]].prototype;
      if (!prototype) continue;
      const arrayBuffer = method(prototype, 'arrayBuffer');
      const clone = method(prototype, 'clone');
      const headers = getter(prototype, 'headers');
      const nativeFormData = method(prototype, 'formData');
      replace(prototype, 'blob', function blob() {
        const mime = apply(headerOf, apply(headers, this, []), ['Content-Type']) || '';
        return apply(then, apply(arrayBuffer, this, []),
                     [(bytes) => new Blob([bytes], { type: mime })]);
      });
      // A form's files too: the body that holds them is weighed before the engine parses it.
      replace(prototype, 'formData', function formData(...rest) {
        let weighing;
        try {
          weighing = apply(arrayBuffer, apply(clone, this, []), []);
        } catch (error) {
          // A body already read fails as the engine's own would: a rejection, not a throw.
          return new Promise((resolve, fail) => fail(error));
        }
        return apply(then, weighing, [(bytes) => {
          room(win, read(byteLengths[0], bytes));
          // The engine hands out a new File for a form's file at every ask, each with a script
          // object of its own that no one may hold; the page gets a form of the very Files counted.
          return apply(then, apply(nativeFormData, this, rest), [(parsed) => {
            const form = new FormData();
            const walk = apply(entries, parsed, []);
            for (let step = apply(nextEntry, walk, []); !step.done;
                 step = apply(nextEntry, walk, [])) {
              const value = step.value[1];
              if (isBlob(value)) held(value);
              apply(append, form, [step.value[0], value]);
            }
            return form;
          }]);
        }]);
      });
    }

    const xhr = win.XMLHttpRequest && win.XMLHttpRequest.prototype;
    const typeOf = xhr && getOwnPropertyDescriptor(xhr, 'responseType');
    const responseOf = xhr && getOwnPropertyDescriptor(xhr, 'response');
    if (typeOf && responseOf) {
      const wantsBlob = new WeakSet();
      const made = new WeakMap(); // the Blob given for each response's bytes
      defineProperty(xhr, 'responseType', {
        ...typeOf,
        get() { return apply(weakHas, wantsBlob, [this]) ? 'blob' : apply(typeOf.get, this, []); },
        set(value) {
          const blob = toText(value) === 'blob';
          apply(typeOf.set, this, [blob ? 'arraybuffer' : value]);
          if (blob) wantsBlob.add(this);
          else if (apply(typeOf.get, this, []) !== 'arraybuffer' || value === 'arraybuffer')
            wantsBlob.delete(this); // a value the engine took, not one it ignored
        },
      });
      defineProperty(xhr, 'response', {
        ...responseOf,
        get() {
          const bytes = apply(responseOf.get, this, []);
          if (!apply(weakHas, wantsBlob, [this]) || bytes === null) return bytes;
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
      const url = apply(toDataURL, source, [type, quality]); // a tainted canvas throws here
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
      for (let i = 0; i < names.length; ++i) delete win[names[i]];
      capBlobs(win);
      const nodeType = getter(win.Node.prototype, 'nodeType');
      const selectAll = {
        1: method(win.Element.prototype, 'querySelectorAll'),
        9: method(win.Document.prototype, 'querySelectorAll'),
        11: method(win.DocumentFragment.prototype, 'querySelectorAll'),
      };
      const matches = method(win.Element.prototype, 'matches');
      const shadowRoot = getter(win.Element.prototype, 'shadowRoot');
      const listLength = getter(win.NodeList.prototype, 'length');
      const listItem = method(win.NodeList.prototype, 'item');
      const addedNodes = getter(win.MutationRecord.prototype, 'addedNodes');
      const observe = method(win.MutationObserver.prototype, 'observe');
      const addListener = method(win.EventTarget.prototype, 'addEventListener');
      const eventTarget = getter(win.Event.prototype, 'target');
      const everyNode = (list, then) => {
        for (let i = 0, n = apply(listLength, list, []); i < n; ++i)
          then(apply(listItem, list, [i]));
      };
      const observed = new WeakSet();
      const watch = (root) => apply(observe, parsed, [root, { childList: true, subtree: true }]);
      const sweep = (node) => {
        // Every frame of the document, the ones in closed shadow trees too (an index past the last
        // frame reads undefined whatever the page did to length);
        for (let i = 0; win[i] !== undefined; ++i) lockDown(win[i]);
        const select = node && selectAll[apply(nodeType, node, [])];
        if (!select) return;
        const clean = (owner) => {
          if (apply(nodeType, owner, []) === 1 && apply(matches, owner, [owners]))
            lockDown(owner.contentWindow);
        };
        clean(node);
        everyNode(apply(select, node, [owners]), clean);
        // and the shadow trees the parser made from markup, which no observer of the document sees.
        const shadowed = (host) => {
          const root = apply(nodeType, host, []) === 1 && apply(shadowRoot, host, []);
          if (root && !apply(weakHas, observed, [root])) {
            apply(weakAdd, observed, [root]);
            watch(root);
            sweep(root);
          }
        };
        shadowed(node);
        everyNode(apply(select, node, ['*']), shadowed);
      };
      // A frame's window, however the page reaches it: through its element,
      const frameTypes = ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement',
                          'HTMLEmbedElement'];
      for (let t = 0; t < frameTypes.length; ++t) {
        const prototype = win[frameTypes[t]] && win[frameTypes[t]].prototype;
        const frameWindow = prototype && getOwnPropertyDescriptor(prototype, 'contentWindow');
        if (!frameWindow) continue;
        const properties = ['contentWindow', 'contentDocument'];
        for (let p = 0; p < properties.length; ++p) {
          const native = getOwnPropertyDescriptor(prototype, properties[p]);
          if (!native) continue;
          defineProperty(prototype, properties[p], {
            ...native,
            get() {
              lockDown(apply(frameWindow.get, this, []));
              return apply(native.get, this, []);
            },
          });
        }
      }
      // or as window[0]: cleaned as it is inserted by a script (synchronously, in the capture
      // phase on the window, before any listener of the page), and once the parser has made it
      // (before the next script of the page runs).
      apply(addListener, win, ['DOMNodeInserted', (event) => sweep(apply(eventTarget, event, [])),
                               true]);
      const parsed = new win.MutationObserver((records) => {
        for (let i = 0; i < records.length; ++i)
          everyNode(apply(addedNodes, records[i], []), sweep);
      });
      watch(win.document);
      const attachShadow = win.Element.prototype.attachShadow;
      win.Element.prototype.attachShadow = function (...options) {
        const root = apply(attachShadow, this, options);
        watch(root);
        return root;
      };
    } catch (error) {
      // Another origin's window: not one the page can use either.
    }
  }

  lockDown(window);
})();
