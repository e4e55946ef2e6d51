'use strict';
// The live level meter of the main page: while a recording is on, the back end
// sends the microphone's loudest peak about 15 times a second ('audio-level',
// level 0 to 1) and the waveform bars follow it. A level of exactly zero is
// digital silence, which a working microphone never gives: after
// DEAD_MIC_AFTER_MS of it, a line under the status says so.

const DEAD_MIC_AFTER_MS = 3000;
const DEAD_MIC_TEXT = 'マイクから音が届いていません';
// The bars' share of the level, the middle one tallest, so the meter keeps the
// waveform's shape.
const BAR_SHAPE = [0.55, 0.8, 1, 0.8, 0.55];
const BAR_FLAT_PX = 4;
const BAR_TALLEST_PX = 22;
// The quietest level that still lifts the bars, in decibels below full scale:
// speech sits in the upper half of this span.
const METER_FLOOR_DB = 60;

// When the current run of zero readings began, or null while sound arrives.
let silentSince = null;

function meterHeight(level, share) {
  if (!(level > 0)) return BAR_FLAT_PX;
  const db = 20 * Math.log10(Math.min(level, 1));
  const lift = Math.max(0, 1 + db / METER_FLOOR_DB);
  // Any sound at all stands a pixel above digital silence.
  return Math.max(BAR_FLAT_PX + 1, Math.round(BAR_FLAT_PX + (BAR_TALLEST_PX - BAR_FLAT_PX) * lift * share));
}

function barsFor(waveform) {
  if (!waveform.firstChild) {
    for (const share of BAR_SHAPE) {
      const bar = document.createElement('span');
      bar.className = 'bar';
      bar.style.height = BAR_FLAT_PX + 'px';
      bar.dataset.share = String(share);
      waveform.appendChild(bar);
    }
  }
  return waveform.children;
}

// Shows flat bars for a recording that has just started; nothing otherwise.
function resetLevelMeter(recording) {
  silentSince = null;
  showDeadMicrophone(false);
  const waveform = document.getElementById('waveform');
  if (recording) barsFor(waveform);
  else waveform.replaceChildren();
}

function showInputLevel({ payload }) {
  const waveform = document.getElementById('waveform');
  // Readings that cross a stop arrive after the bars are gone.
  if (!waveform.firstChild) return;
  const level = Number(payload?.level) || 0;
  for (const bar of barsFor(waveform)) {
    bar.style.height = meterHeight(level, Number(bar.dataset.share)) + 'px';
  }
  if (level > 0) {
    silentSince = null;
    showDeadMicrophone(false);
    return;
  }
  const now = Date.now();
  if (silentSince === null) silentSince = now;
  if (now - silentSince >= DEAD_MIC_AFTER_MS) showDeadMicrophone(true);
}

// A live region: screen readers read the line out when it appears.
function showDeadMicrophone(shown) {
  const line = document.getElementById('dead-mic');
  const text = shown ? DEAD_MIC_TEXT : '';
  if (line.textContent !== text) line.textContent = text;
}
