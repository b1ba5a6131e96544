// The town's scenery in motion, on the beat (see beat.js). The answers to a touch stay CSS
// transitions: they move smoothly, and only for a moment.
(() => {
  'use strict';
  const $ = (selector) => [...document.querySelectorAll(selector)];
  const each = (elements, style) => {
    for (const element of elements) Object.assign(element.style, style);
  };
  const beats = (seconds) => Math.round((seconds * 1000) / Beat.period);

  // The sun glows, six seconds each way.
  const sun = document.querySelector('.sun');
  Beat.add((beat) => {
    sun.style.transform = `scale(${0.94 + 0.12 * Beat.swing(beat, beats(6))})`;
  });

  // Clouds drift across the sky, each at its own pace and from its own place.
  for (const [cloud, seconds, ahead] of [['.c1', 140, 40], ['.c2', 190, 120], ['.c3', 230, 10]]) {
    const element = document.querySelector(cloud);
    Beat.add((beat) => {
      const at = Beat.ramp(beat + beats(ahead), beats(seconds));
      element.style.transform = `translateX(calc(${-30 * (1 - at)}vmin + ${110 * at}vw))`;
    });
  }

  // The cinema's bulbs blink in turn, a second round.
  const odd = $('.bulbs circle:nth-child(odd)');
  const even = $('.bulbs circle:nth-child(even)');
  Beat.add((beat) => {
    const lit = Beat.ramp(beat, beats(1)) < 0.5;
    each(odd, { opacity: lit ? 1 : 0.25 });
    each(even, { opacity: lit ? 0.25 : 1 });
  });

  // Steam rises from the kitchen; the plane, the bow and the tag float.
  const steam = $('.steam');
  const plane = $('.plane');
  const gifts = $('.bow, .tag');
  Beat.add((beat) => {
    const rise = Beat.ramp(beat, beats(2));
    each(steam, { transform: `translateY(${-12 * rise}px)`, opacity: 0.9 * (1 - rise) });
    each(plane, { transform: `translateY(${-3 + 6 * Beat.swing(beat, beats(4))}px)` });
    each(gifts, { transform: `translateY(${-3 + 6 * Beat.swing(beat, beats(3))}px)` });
  });

  Beat.start();
})();
