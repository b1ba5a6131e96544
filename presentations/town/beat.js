// The scenery's motion, on one beat of half a second. A CSS animation keeps the engine making
// sixty frames a second to find out whether anything moved, a few per cent of a core without a
// graphics card even when nothing does; this one timer moves everything that moves at once, and
// the screen is drawn twice a second and no more. Each frame costs some 10 ms of a core at
// 1920 x 1080 without a graphics card, so the beat is what the kiosk's idle cost is made of. The
// same file is in both presentations.
const Beat = (() => {
  'use strict';
  const period = 500; // ms
  const tracks = [];
  let timer = 0;
  let first = 0;

  function tick() {
    // Counted from the clock, not from the ticks, so that a late tick does not slow the scene.
    const beat = Math.round((performance.now() - first) / period);
    for (const track of tracks) track(beat);
  }

  return {
    period,
    // track(beat) sets what moves for the given beat, counted from the start.
    add(track) {
      tracks.push(track);
    },
    start() {
      if (timer) return;
      first = performance.now();
      tick();
      timer = setInterval(tick, period);
    },
    stop() {
      clearInterval(timer);
      timer = 0;
    },
    // 0 to 1 and back over beats, in whole steps: an animation that alternates.
    swing(beat, beats) {
      const at = ((beat % (2 * beats)) + 2 * beats) % (2 * beats);
      return (at <= beats ? at : 2 * beats - at) / beats;
    },
    // 0 up to just below 1 over beats, then again: an animation that repeats.
    ramp(beat, beats) {
      return (((beat % beats) + beats) % beats) / beats;
    },
  };
})();

// StopPlay stops the scenery with everything else.
window.addEventListener('kiosk-stop', () => Beat.stop());
