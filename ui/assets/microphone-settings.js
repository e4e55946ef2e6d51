'use strict';
// The microphone list of the settings page. The back end lists the system's
// input devices (monitors of outputs left out) and keeps the choice by the
// device's stable id; 既定のデバイス follows the system's default. While the
// settings are open the page reads the level of the device recorded from
// about 15 times a second (level 0 to 1, and whether the chosen device is
// missing so that the default records instead).

const DEFAULT_DEVICE_LABEL = '既定のデバイス';
const MISSING_DEVICE_SUFFIX = '（接続されていません）';
const FALLEN_BACK_TEXT = '選んだマイクが見つからないため、既定のデバイスで録音しています。つなぎ直すと戻ります';
// The quietest level that still shows, in decibels below full scale, as on the
// main page's meter.
const PREVIEW_FLOOR_DB = 60;
const PREVIEW_INTERVAL_MS = 66;

// The last view the back end gave, and whether a new one is on its way.
let inputView = null;
let inputViewLoading = false;
// Whether the preview runs: each reading asks for the next once it is in.
let previewRunning = false;

function showInputNote(text) {
  const note = document.getElementById('input-device-note');
  if (note.textContent !== text) note.textContent = text;
}

function showInputDevices(view) {
  inputView = view;
  const select = document.getElementById('input-device');
  const choices = [{ id: '', label: DEFAULT_DEVICE_LABEL }, ...view.devices];
  // A chosen device that is unplugged stays chosen, and says so.
  if (view.chosen && !view.devices.some((device) => device.id === view.chosen))
    choices.push({ id: view.chosen, label: view.chosen + MISSING_DEVICE_SUFFIX });
  select.replaceChildren(
    ...choices.map(({ id, label }) => {
      const option = document.createElement('option');
      option.value = id;
      option.textContent = label;
      return option;
    }),
  );
  select.value = view.chosen;
  showInputNote(view.fallenBack ? FALLEN_BACK_TEXT : '');
}

async function loadInputDevices() {
  if (inputViewLoading) return;
  inputViewLoading = true;
  try {
    showInputDevices(await vx.invoke('get_input_devices', {}));
  } catch (error) {
    showInputNote('マイクの一覧を読み込めません: ' + errorText(error));
  } finally {
    inputViewLoading = false;
  }
}

function previewShare(level) {
  if (!(level > 0)) return 0;
  const db = 20 * Math.log10(Math.min(level, 1));
  return Math.max(0, 1 + db / PREVIEW_FLOOR_DB);
}

function showInputPreview(reading) {
  const percent = Math.round(previewShare(Number(reading?.level) || 0) * 100);
  const meter = document.getElementById('input-preview');
  meter.setAttribute('aria-valuenow', String(percent));
  meter.firstElementChild.style.width = percent + '%';
  // The device went away or came back: the list and the note follow.
  if (inputView && Boolean(reading?.fallenBack) !== Boolean(inputView.fallenBack)) loadInputDevices();
}

async function readInputPreview() {
  if (!previewRunning) return;
  try {
    const reading = await vx.invoke('read_input_preview', {});
    if (previewRunning) showInputPreview(reading);
  } catch (_) {
    // The next reading tries again; the meter keeps its last level.
  }
  setTimeout(readInputPreview, PREVIEW_INTERVAL_MS);
}

// The level is only measured while someone looks at it.
function setInputPreview(shown) {
  if (shown === previewRunning) return;
  previewRunning = shown;
  vx.invoke('set_input_preview', { shown }).catch(() => {});
  if (shown) readInputPreview();
  else showInputPreview({ level: 0 });
}

function settingsShown() {
  return !document.hidden && document.getElementById('settings').classList.contains('active');
}

function initMicrophoneSettings() {
  const select = document.getElementById('input-device');
  select.addEventListener('change', async () => {
    try {
      showInputDevices(await vx.invoke('set_input_device', { device: select.value }));
    } catch (error) {
      showInputNote('保存失敗: ' + errorText(error));
      loadInputDevices();
    }
  });
  for (const button of document.querySelectorAll('.nav-btn')) {
    button.addEventListener('click', () => {
      const shown = button.dataset.tab === 'settings';
      // Devices come and go: the list is fresh each time the settings open.
      if (shown) loadInputDevices();
      setInputPreview(shown);
    });
  }
  document.addEventListener('visibilitychange', () => setInputPreview(settingsShown()));
  loadInputDevices();
}
