// Background music, synthesised: each tune is a short loop of notes scheduled ahead on the audio
// clock, so the page wakes only once a loop to queue the next one.
const Music = (() => {
  'use strict';

  // MIDI note numbers; 0 is a rest. Each step is an eighth note.
  const tunes = {
    1: { // Sunny: a bright pentatonic tune over a walking bass
      tempo: 116, lead: 'triangle', bass: 'sine', level: 0.20,
      melody: [72, 76, 79, 76, 81, 79, 76, 74, 72, 74, 76, 79, 76, 74, 72, 0,
               74, 76, 79, 81, 84, 81, 79, 76, 79, 76, 74, 72, 74, 72, 67, 0],
      basses: [48, 0, 55, 0, 57, 0, 55, 0, 53, 0, 55, 0, 48, 0, 55, 0,
               50, 0, 57, 0, 53, 0, 55, 0, 48, 0, 52, 0, 55, 0, 48, 0],
    },
    2: { // Calm: slow, soft chords and a gentle line
      tempo: 72, lead: 'sine', bass: 'sine', level: 0.22,
      melody: [69, 0, 72, 0, 76, 0, 74, 72, 71, 0, 72, 0, 67, 0, 0, 0,
               69, 0, 72, 0, 77, 0, 76, 74, 72, 0, 71, 0, 69, 0, 0, 0],
      basses: [45, 52, 57, 52, 41, 48, 53, 48, 43, 50, 55, 50, 40, 47, 52, 47,
               45, 52, 57, 52, 41, 48, 53, 48, 43, 50, 55, 50, 45, 52, 57, 0],
    },
    3: { // Festive: a quick arpeggio with a bouncing bass
      tempo: 138, lead: 'square', bass: 'triangle', level: 0.10,
      melody: [72, 76, 79, 84, 79, 76, 72, 76, 74, 77, 81, 86, 81, 77, 74, 77,
               76, 79, 83, 88, 83, 79, 76, 79, 77, 81, 84, 89, 84, 81, 79, 0],
      basses: [48, 60, 48, 60, 50, 62, 50, 62, 52, 64, 52, 64, 53, 65, 55, 67,
               48, 60, 48, 60, 50, 62, 50, 62, 52, 64, 52, 64, 53, 65, 55, 67],
    },
  };

  let context = null;
  let current = null; // { code, bus, voices, timer }

  const frequency = (note) => 440 * Math.pow(2, (note - 69) / 12);

  // A voice is one oscillator through one gain, made once per tune and played note after note
  // by automation. Notes make no nodes of their own: with two new nodes for every note (some 400
  // a minute), even ones disconnected once they had ended, the renderer grew by 1.7 MB a minute,
  // and the town plays for days.
  function voice(bus, wave) {
    const osc = context.createOscillator();
    const gain = context.createGain();
    osc.type = wave;
    gain.gain.value = 0;
    osc.connect(gain).connect(bus);
    osc.start();
    return { osc, gain };
  }

  function note(v, midi, start, length, level) {
    const g = v.gain.gain;
    v.osc.frequency.setValueAtTime(frequency(midi), start);
    g.setValueAtTime(0, start);
    g.linearRampToValueAtTime(level, start + 0.02);
    g.exponentialRampToValueAtTime(0.001, start + length);
    g.setValueAtTime(0, start + length + 0.01);
  }

  // Two voices a part, taking turns: a note sounds on into the next step.
  function queueLoop(playing, tune, start) {
    const step = 30 / tune.tempo;
    const [lead, bass] = playing.voices;
    tune.melody.forEach((midi, i) => {
      if (midi) note(lead[i % 2], midi, start + i * step, step * 1.8, tune.level);
    });
    tune.basses.forEach((midi, i) => {
      if (midi) note(bass[i % 2], midi, start + i * step, step * 1.6, tune.level * 1.2);
    });
    const next = start + tune.melody.length * step;
    const wait = Math.max(0, (next - context.currentTime - 0.5) * 1000);
    playing.timer = setTimeout(() => queueLoop(playing, tune, next), wait);
  }

  function fadeOut(playing) {
    clearTimeout(playing.timer);
    const now = context.currentTime;
    playing.bus.gain.setValueAtTime(playing.bus.gain.value, now);
    playing.bus.gain.linearRampToValueAtTime(0, now + 0.6);
    setTimeout(() => {
      for (const v of playing.voices.flat()) v.osc.stop();
      playing.bus.disconnect();
    }, 800);
  }

  // Plays the tune of the music code; a code without a tune is silence.
  function play(code) {
    code = String(code);
    if (current && current.code === code) return;
    if (current && current.bus) fadeOut(current);
    current = { code, bus: null, voices: [], timer: 0 };
    const tune = tunes[code];
    if (!tune) return;
    try {
      if (!context) context = new AudioContext();
      if (context.state === 'suspended') context.resume();
    } catch (error) {
      return; // no audio output: the town works silently
    }
    current.bus = context.createGain();
    current.bus.gain.setValueAtTime(0, context.currentTime);
    current.bus.gain.linearRampToValueAtTime(1, context.currentTime + 0.8);
    current.bus.connect(context.destination);
    current.voices = [[tune.lead, tune.lead], [tune.bass, tune.bass]].map(
      (waves) => waves.map((wave) => voice(current.bus, wave)));
    queueLoop(current, tune, context.currentTime + 0.1);
  }

  return { play };
})();
