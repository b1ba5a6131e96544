// The town: five places that print, a music choice, the kiosk's device codes, a hidden exit.
(() => {
  'use strict';

  const notices = {
    '01': ['good', '\u2714', 'Card accepted \u2014 welcome!'],
    '02': ['bad', '\u2716', 'This card is not one of ours \u2014 please try another'],
    '11': ['device', '\u2605', 'Device code 11 received'],
    '12': ['device', '\u2606', 'Device code 12 received'],
  };

  const noticeBox = document.getElementById('notice');
  const slip = document.getElementById('slip');
  const timers = {};

  // Shows a box for a while; showing it again starts the while afresh.
  function flash(element, ms) {
    element.classList.add('shown');
    clearTimeout(timers[element.id]);
    timers[element.id] = setTimeout(() => element.classList.remove('shown'), ms);
  }

  function showNotice(code) {
    const notice = notices[code];
    if (!notice) return;
    const [kind, icon, text] = notice;
    noticeBox.className = kind;
    noticeBox.querySelector('.icon').textContent = icon;
    noticeBox.querySelector('.text').textContent = text;
    void noticeBox.offsetWidth; // restart the slide when the same code comes again
    flash(noticeBox, 3500);
  }

  // The places. A place rests a few seconds after printing, so one touch is one receipt.
  for (const place of document.querySelectorAll('.place')) {
    place.addEventListener('click', () => {
      if (place.classList.contains('busy')) return;
      place.classList.remove('chosen');
      void place.offsetWidth;
      place.classList.add('chosen', 'busy');
      slip.textContent = place.dataset.slip + ' \u2026';
      flash(slip, 2500);
      kiosk.fscommand('printcode', place.dataset.code);
      setTimeout(() => place.classList.remove('busy'), 3000);
    });
  }

  // The music choice: the kiosk keeps the code and hands it to every movie it loads.
  const musicButtons = document.querySelectorAll('#music button');
  function showMusic(code) {
    for (const button of musicButtons) button.classList.toggle('on', button.dataset.music === code);
    Music.play(code);
  }
  for (const button of musicButtons) {
    button.addEventListener('click', () => {
      showMusic(button.dataset.music);
      kiosk.fscommand('musiccode', button.dataset.music);
    });
  }

  window.addEventListener('kiosk-variable', (event) => {
    const { name, value } = event.detail;
    if (name === 'musiccode') showMusic(value);
    else if (name === 'receive') showNotice(value);
  });
  if ('musiccode' in kiosk.variables) showMusic(kiosk.variables.musiccode);

  window.addEventListener('kiosk-stop', () => Music.play('0'));

  // Staff leave the kiosk by holding the bottom right corner for three seconds and giving the
  // staff code, which the kiosk checks. A kiosk without a staff code has no way out here.
  const corner = document.getElementById('corner');
  const staff = document.getElementById('staff');
  const code = document.getElementById('staff-code');
  let hold = 0;
  let idle = 0;
  const closeStaff = () => {
    clearTimeout(idle);
    code.value = '';
    staff.classList.remove('shown');
  };
  const keepStaffOpen = () => {
    clearTimeout(idle);
    idle = setTimeout(closeStaff, 30000);
  };
  corner.addEventListener('pointerdown', () => {
    clearTimeout(hold);
    hold = setTimeout(() => {
      if (!kiosk.staffExit) return;
      staff.classList.add('shown');
      keepStaffOpen();
    }, 3000);
  });
  for (const end of ['pointerup', 'pointercancel', 'pointerleave'])
    corner.addEventListener(end, () => clearTimeout(hold));
  const enter = () => {
    if (code.value) kiosk.staffCode(code.value);
    closeStaff();
  };
  staff.addEventListener('click', (event) => {
    const key = event.target.closest('button');
    if (!key) return;
    keepStaffOpen();
    if (key.dataset.key === 'cancel') closeStaff();
    else if (!key.dataset.key && code.value.length < 12) code.value += key.textContent;
  });
  staff.addEventListener('submit', (event) => {
    event.preventDefault();
    enter();
  });
  // A keyboard plugged in for staff works too.
  window.addEventListener('keydown', (event) => {
    if (!staff.classList.contains('shown')) return;
    keepStaffOpen();
    if (/^[0-9]$/.test(event.key) && code.value.length < 12) code.value += event.key;
    else if (event.key === 'Enter') enter();
    else if (event.key === 'Escape') closeStaff();
    else if (event.key === 'Backspace') code.value = code.value.slice(0, -1);
  });

  // Once the town is on screen, ask for the music code again.
  requestAnimationFrame(() => requestAnimationFrame(() => kiosk.fscommand('returnmusic', '')));
})();
