// The stage of a Flash movie: before the emulator's script, and set up once the page is parsed.
// The emulator must not look for Flash content of its own in the page.
window.RufflePlayer = { config: { polyfills: false } };
(() => {
  'use strict';
  // What the emulator asks of the engine, made cheaper: without a graphics card each wake-up and
  // each picture costs the whole engine's work.
  // The kiosk has no gamepads: once asked for them, the engine polls for one some 250 times a
  // second.
  delete Navigator.prototype.getGamepads;

  // A movie's sound needs no low latency: with a larger buffer the audio wakes the engine less.
  // A movie that has no sound gets no audio at all: the emulator would mix silence some forty
  // times a second.
  let silent = false;
  window.AudioContext = class extends window.AudioContext {
    constructor(options) {
      if (silent) throw new DOMException('the movie has no sound', 'NotSupportedError');
      super({ latencyHint: 'playback', ...options });
    }
  };

  // The emulator asks for a frame at every screen refresh and draws only when the movie moved:
  // once the movie's frame rate is known, it is woken by a timer as each of the movie's frames
  // falls due, and is told that frame's own time, so that it runs exactly one frame each time. The
  // frame runs at once rather than at the engine's next refresh: a variable set meanwhile is
  // answered up to a refresh sooner, and the engine wakes once a frame, not twice. The stage's
  // canvas is composited at the next refresh all the same.
  const nativeFrame = window.requestAnimationFrame.bind(window);
  const nativeCancel = window.cancelAnimationFrame.bind(window);
  let frameMs = 0;
  let due = 0;
  let lastId = 1 << 30; // apart from the engine's own ids
  const pending = new Map(); // id -> the timer behind it
  window.requestAnimationFrame = (callback) => {
    if (!frameMs) return nativeFrame(callback);
    const now = performance.now();
    // A frame that comes late by more than a whole frame is not made up for.
    due = now - due > frameMs ? now : due + frameMs;
    const at = due;
    const id = ++lastId;
    pending.set(id, setTimeout(() => { pending.delete(id); callback(at); }, Math.max(0, at - now)));
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    if (!pending.has(id)) return nativeCancel(id);
    clearTimeout(pending.get(id));
    pending.delete(id);
  };

  // The stage's canvas goes to the compositor on its own, instead of being painted again into the
  // page's tiles at every frame of the movie. It is the 2D canvas the emulator asks for with
  // options (whether the stage is opaque); a canvas asked for plainly is left as it is.
  const nativeContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function getContext(type, options) {
    if (type === '2d' && options)
      return nativeContext.call(this, type, { ...options, desynchronized: true });
    return nativeContext.call(this, type, options);
  };

  document.addEventListener('DOMContentLoaded', () => {
    // The movie plays as the kiosk's old Flash control played it: its own background inside the
    // stage, black around it, sound at once, and nothing of the emulator's own on screen. It
    // reaches nothing outside; its commands go to the kiosk.
    const options = {
      url: 'movie.swf',
      // The emulator passes fscommand on only with script access and networking allowed; the
      // page's policy and the player's lockdown keep the movie from everything but the stage.
      allowScriptAccess: true,
      allowNetworking: 'all',
      openUrlMode: 'deny',
      upgradeToHttps: false,
      autoplay: 'on',
      unmuteOverlay: 'hidden',
      splashScreen: false,
      preloader: false,
      contextMenu: 'off',
      menu: false,
      showSwfDownload: false,
      warnOnUnsupportedContent: false,
      allowFullscreen: false,
      letterbox: 'on',
      scale: 'showAll',
    };

    // Anything the emulator shows instead of the movie (an error, a warning) leaves a black screen;
    // the kiosk logs why from the page's title.
    function failed(reason) {
      player.remove();
      document.title = 'Flash movie failed: ' + String(reason).replace(/\s+/g, ' ').slice(0, 200);
    }

    const player = window.RufflePlayer.newest().createPlayer();
    document.body.append(player);
    new MutationObserver(() => {
      const shown = player.shadowRoot.querySelector('#panic, #message-overlay');
      if (shown) failed((shown.querySelector('#panic-body') || shown).innerText);
    }).observe(player.shadowRoot, { childList: true, subtree: true });

    // The emulator's canvas only as large as the stage: the black around it is the page's, and
    // each frame the emulator draws and the engine composites is a quarter smaller on a wide
    // screen. Its frames fall due at the movie's own rate.
    player.addEventListener('loadedmetadata', () => {
      const { width, height } = ruffle.metadata;
      const fps = ruffle.metadata.frameRate;
      frameMs = fps > 0 ? 1000 / Math.min(fps, 60) : 0;
      if (!(width > 0 && height > 0)) return;
      player.style.width = `min(100vw, 100vh * ${width} / ${height})`;
      player.style.height = `min(100vh, 100vw * ${height} / ${width})`;
    });
    const ruffle = player.ruffle();
    ruffle.addFSCommandHandler((command, args) => kiosk.fscommand(command, args));
    window.addEventListener('kiosk-stop', () => ruffle.suspend());

    // Variables set while the movie plays go to its SetVariable callback, which appears on the
    // player some frames after the load: until then they wait, in order.
    const waiting = [];
    let prefix = null; // what the callback wants before each value, once the movie has one
    let retry = null;
    let tries = 0;
    let ownReported = false;
    function deliver() {
      if (prefix === null || retry !== null || waiting.length === 0) return;
      if (typeof player.SetVariable !== 'function') {
        // Often at first, then seldom: a movie that never gets the callback costs little.
        retry = setTimeout(() => { retry = null; deliver(); }, ++tries < 300 ? 10 : 500);
        return;
      }
      while (waiting.length > 0) {
        const { name, value } = waiting.shift();
        let ours = false;
        try {
          ours = player.SetVariable(name, prefix + value) === true;
        } catch (error) {
          // The movie's own callback failed; the next variable is tried all the same.
        }
        // A movie that registers a SetVariable of its own replaces the kiosk's; it gets them all.
        if (!ours && !ownReported) {
          ownReported = true;
          document.title = 'Flash movie has its own SetVariable';
        }
      }
    }
    window.addEventListener('kiosk-variable', (event) => {
      waiting.push(event.detail);
      deliver();
    });

    fetch('start.json')
      .then((response) => response.json())
      .then((start) => {
        silent = start.sound === false;
        ruffle.load({ ...options, parameters: start.parameters });
        if (typeof start.prefix === 'string') {
          prefix = start.prefix;
          deliver();
        }
      })
      .catch(failed);
  });
})();
