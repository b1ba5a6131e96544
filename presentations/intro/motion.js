// The attract loop's motion, on the beat (see beat.js).
(() => {
  'use strict';
  const $ = (selector) => [...document.querySelectorAll(selector)];
  const beats = (seconds) => Math.round((seconds * 1000) / Beat.period);

  // Five icons bob up and down, five seconds each way, a second apart.
  $('.icon').forEach((icon, index) => {
    Beat.add((beat) => {
      const y = -1.5 + 3 * Beat.swing(beat + beats(index), beats(5));
      icon.style.transform = `translateY(${y}vmin)`;
    });
  });

  // Three lines take turns, twelve seconds round: each fades in for a second, stays for three,
  // and fades out as the next fades in.
  const fade = beats(1);
  const shown = beats(4);
  $('.lines p').forEach((line, index) => {
    Beat.add((beat) => {
      const at = Beat.ramp(beat - shown * index, 3 * shown) * 3 * shown;
      let opacity = 0;
      let y = -2;
      if (at < fade) [opacity, y] = [at / fade, 2 * (1 - at / fade)];
      else if (at < shown) [opacity, y] = [1, 0];
      else if (at < shown + fade) [opacity, y] = [1 - (at - shown) / fade, (-2 * (at - shown)) / fade];
      line.style.opacity = opacity;
      line.style.transform = `translateY(${y}vmin)`;
    });
  });

  // The invitation swells and settles every two and a half seconds; its ring pings outward.
  const invite = document.querySelector('.invite');
  const ring = document.querySelector('.ring');
  const ping = beats(2.5);
  Beat.add((beat) => {
    invite.style.transform = `scale(${1 + 0.05 * Beat.swing(beat, ping / 2)})`;
    const grown = Math.min((Beat.ramp(beat, ping) * ping) / (ping - 1), 1);
    ring.style.transform = `scale(${0.6 + grown})`;
    ring.style.opacity = 1 - grown;
  });

  Beat.start();
})();
