'use strict';
// The overlay pill: shows the dictation's status; a click or right-click asks
// for the main window back; a press that moves more than 3 px drags the window.

const vx = window.voxtari;
const DRAG_THRESHOLD_PX = 3;

const pill = document.getElementById('pill');
const label = document.getElementById('label');

// True once a press has turned into a drag, until the next click: the click that
// ends a drag must not restore the main window.
let dragMoved = false;

function showStatus(text, state) {
  const changed = label.textContent !== text || !pill.classList.contains(state || 'overlay-pill');
  label.textContent = text ?? '';
  pill.setAttribute('class', 'overlay-pill ' + (state || ''));
  // Each recording's meter starts flat.
  if (changed) showLevel(0);
}

// The main page hands its status over when the pill takes its place; from
// then on the dictation's controller tells the pill itself, so that the pill
// follows even while the main page is being loaded again.
vx.event.listen('overlay-status', ({ payload }) => showStatus(payload?.text ?? '', payload?.state));
vx.event.listen('dictation-state', ({ payload }) => {
  showStatus(payload?.status ?? '', payload?.state);
  showLive(payload?.live ?? '');
});

// While the engine on this computer transcribes the phrases as they are
// spoken, their text takes the status's place; the start is cut off with an
// ellipsis, so that the newest words stay in view.
function showLive(text) {
  document.getElementById('live-text').textContent = text;
  document.getElementById('live').hidden = !text;
  label.hidden = Boolean(text);
}

// The microphone's level while a recording is on (0 to 1), as on the main page:
// flat at zero, full at full scale, on a scale of decibels.
const METER_FLOOR_DB = 60;
const BAR_FLAT_PX = 3;
const BAR_TALLEST_PX = 16;

function showLevel(level) {
  const lift = level > 0 ? Math.max(0, 1 + (20 * Math.log10(Math.min(level, 1))) / METER_FLOOR_DB) : 0;
  for (const bar of document.querySelectorAll('#meter .bar')) {
    const share = Number(bar.dataset.share);
    const height = Math.round(BAR_FLAT_PX + (BAR_TALLEST_PX - BAR_FLAT_PX) * lift * share);
    // Any sound at all stands a pixel above digital silence.
    bar.style.height = (level > 0 ? Math.max(BAR_FLAT_PX + 1, height) : BAR_FLAT_PX) + 'px';
  }
}

vx.event.listen('audio-level', ({ payload }) => {
  if (!pill.classList.contains('recording')) return;
  showLevel(Number(payload?.level) || 0);
});

function requestRestore() {
  vx.event.emit('overlay-restore').catch((error) => console.error('overlay-restore failed:', error));
}

pill.addEventListener('mousedown', (press) => {
  if (press.button !== 0) return;
  const startX = press.screenX;
  const startY = press.screenY;

  const onMove = (move) => {
    const dx = Math.abs(move.screenX - startX);
    const dy = Math.abs(move.screenY - startY);
    if (dx <= DRAG_THRESHOLD_PX && dy <= DRAG_THRESHOLD_PX) return;
    dragMoved = true;
    stopListening();
    vx.window.current().startDragging().catch(() => {});
  };
  const stopListening = () => {
    document.removeEventListener('mousemove', onMove);
    document.removeEventListener('mouseup', stopListening);
  };
  document.addEventListener('mousemove', onMove);
  document.addEventListener('mouseup', stopListening);
});

pill.addEventListener('click', () => {
  if (dragMoved) {
    dragMoved = false;
    return;
  }
  requestRestore();
});

pill.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  requestRestore();
});
