'use strict';
// The status indicator, the history log and the shortcut hint.

// The pending return to the idle status, if any. A later status change cancels it,
// so a recording started within a second of "完了" is not shown as "待機中".
let idleReturnTimer = null;

// detail: read out after the text by screen readers only, such as the reason of an error.
function setStatus(text, state, detail = '') {
  clearTimeout(idleReturnTimer);
  idleReturnTimer = null;

  const indicator = document.getElementById('status');
  indicator.querySelector('.text').textContent = text;
  indicator.querySelector('.detail').textContent = detail;
  indicator.setAttribute('class', 'status-indicator ' + state);
  showRecordingLooks(state);

  if (overlayMode || overlayBeside) {
    try {
      vx.event.emit('overlay-status', { text, state }).catch(() => {});
    } catch (_) {
      // The overlay only mirrors the status; losing one update is harmless.
    }
  }
}

function returnToIdleAfter(ms) {
  clearTimeout(idleReturnTimer);
  idleReturnTimer = setTimeout(() => setStatus('待機中', ''), ms);
}

// The status as the indicator shows it, for handing over to the overlay.
function currentStatus() {
  const indicator = document.getElementById('status');
  const text = indicator.querySelector('.text').textContent;
  const state = indicator.getAttribute('class').replace('status-indicator', '').trim();
  return { text, state };
}

// The microphone button, the level meter and the sidebar's dot follow the status.
function showRecordingLooks(state) {
  const micButton = document.getElementById('mic-button');
  micButton.classList.toggle('recording', state === 'recording');
  micButton.classList.toggle('processing', state === 'processing');
  micButton.setAttribute('aria-pressed', String(state === 'recording'));
  document.querySelector('.recording-dot').classList.toggle('active', state === 'recording');

  const waveform = document.getElementById('waveform');
  if (state !== 'recording' || !waveform.firstChild) resetLevelMeter(state === 'recording');
}

// Newest entry on top; the text is always plain text, never markup.
function addLogEntry(text, isResult = false) {
  const entry = document.createElement('div');
  entry.setAttribute('class', isResult ? 'log-entry result' : 'log-entry ');
  entry.textContent = text;
  const log = document.getElementById('log');
  log.insertBefore(entry, log.firstChild);
}

// One key cap per "+"-separated piece of the display form. Key names such as "<"
// or "&" are set as text so they can never turn into markup.
function updateHint(displayForm) {
  const hint = document.getElementById('hint');
  hint.replaceChildren();
  displayForm.split('+').forEach((piece, index) => {
    if (index > 0) hint.append(' + ');
    const cap = document.createElement('kbd');
    cap.textContent = piece;
    hint.append(cap);
  });
  hint.append(' で録音開始/停止');
}
