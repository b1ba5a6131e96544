// window.kiosk, in every presentation page, before any of its own scripts run.
(() => {
  'use strict';
  if (Object.getOwnPropertyDescriptor(window, 'kiosk')) return; // given twice, it runs once
  const load = location.host;
  const variables = {};
  const early = []; // commands raised before the channel is up
  let bridge = null;
  let staffExit = false;

  const kiosk = {
    fscommand(command, args) {
      // Past the player's bounds (256 and 65536 characters) a command is refused: it need not
      // carry more than one character beyond them over the channel.
      const call = [String(command).slice(0, 257),
                    args === undefined ? '' : String(args).slice(0, 65537)];
      if (bridge) bridge.fscommand(load, ...call);
      else early.push(call);
    },
    // The staff's way out: the kiosk checks the code and, if it is the staff's, ends as by
    // exitcode. staffExit: whether the kiosk has a staff code at all.
    staffCode(code) {
      if (bridge) bridge.staffCode(load, String(code));
    },
    get staffExit() { return staffExit; },
    variables,
  };
  Object.defineProperty(window, 'kiosk', { value: Object.freeze(kiosk), enumerable: true });

  // What a kiosk must not let a page do, unless the page's own CSS says otherwise.
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(`
    :where(html) { user-select: none; -webkit-user-select: none; -webkit-touch-callout: none;
                   overscroll-behavior: none; touch-action: manipulation; scrollbar-width: none; }
    :where(img, a, svg) { -webkit-user-drag: none; }
    ::-webkit-scrollbar { display: none; }`);
  document.adoptedStyleSheets = [sheet];

  // A page about to be replaced must not hold the kiosk up with a "leave this page?" question.
  const addListener = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, ...rest) {
    if (this === window && String(type).toLowerCase() === 'beforeunload') return;
    return addListener.call(this, type, ...rest);
  };
  Object.defineProperty(window, 'onbeforeunload', { get: () => null, set: () => {} });

  // Audio contexts and media elements, so that StopPlay can silence them.
  const contexts = [];
  if (window.AudioContext) {
    const NativeContext = window.AudioContext;
    window.AudioContext = class extends NativeContext {
      constructor(...options) {
        super(...options);
        contexts.push(this);
      }
    };
    window.webkitAudioContext = window.AudioContext;
  }

  const media = new Set();
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    media.add(this);
    return play.call(this);
  };

  function stopPlay() {
    const frozen = document.createElement('style');
    frozen.textContent = '*, *::before, *::after { animation-play-state: paused !important; }';
    document.documentElement.append(frozen);
    for (const animation of document.getAnimations()) animation.pause();
    for (const element of [...media, ...document.querySelectorAll('audio, video')]) element.pause();
    for (const context of contexts) context.suspend();
    window.dispatchEvent(new Event('kiosk-stop'));
  }

  // The package's files come over a scheme that Fetch does not serve; XHR does.
  const nativeFetch = window.fetch.bind(window);
  window.fetch = (input, init = {}) => {
    const url = new URL(input instanceof Request ? input.url : String(input), location.href);
    if (url.protocol !== location.protocol || url.host !== location.host)
      return nativeFetch(input, init);
    return new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open(init.method || 'GET', url.href);
      xhr.responseType = 'arraybuffer';
      xhr.onload = () => resolve(new Response(xhr.response, {
        status: xhr.status || 200,
        headers: { 'Content-Type': xhr.getResponseHeader('Content-Type') || '' },
      }));
      xhr.onerror = () => reject(new TypeError('Failed to fetch ' + url.href));
      xhr.send();
    });
  };

  function whenParsed(then) {
    if (document.readyState === 'loading')
      document.addEventListener('DOMContentLoaded', then, { once: true });
    else
      then();
  }

  new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.kiosk;
    staffExit = Boolean(bridge.staffExit);
    bridge.variable.connect((name, value) => {
      variables[name] = value;
      window.dispatchEvent(new CustomEvent('kiosk-variable', { detail: { name, value } }));
    });
    bridge.stop.connect(stopPlay);
    // The player's watchdog: a page that cannot answer this is hung.
    bridge.ask.connect(() => bridge.answer(load));
    for (const call of early.splice(0)) bridge.fscommand(load, ...call);
    whenParsed(() => bridge.ready(load));
  });
})();
