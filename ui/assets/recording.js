'use strict';
// The page as a view of the dictation: the back end's controller owns the
// recording and sends every change as a dictation-state event; the page shows
// it, and its button (like the shortcut when the page is told of it) sends a
// press. The settings a start uses and the signed-in user are handed over
// whenever they change.

const ERROR_SHOWN_MS = 2000;

// The button's handler, and the shortcut's when the page is the one told.
async function toggleRecording() {
  try {
    await vx.invoke('dictation_press', {});
  } catch (error) {
    showFailure(error);
  }
}

// state: { status, state, detail, line: { text, result } | null, textArrived, live }.
function showDictationState(state) {
  if (!state) return;
  setStatus(state.status ?? '', state.state ?? '', state.detail ?? '');
  showLiveText(state.live ?? '');
  if (state.line) addLogEntry(state.line.text, state.line.result === true);
  if (state.textArrived) historyChanged();
}

// The phrases transcribed so far, the newest in view.
function showLiveText(text) {
  const live = document.getElementById('live-text');
  if (live.textContent !== text) live.textContent = text;
  live.hidden = !text;
  live.scrollTop = live.scrollHeight;
}

// A page loaded again during a dictation shows where it stands, without the
// lines that its earlier life already showed.
async function showCurrentDictation() {
  try {
    const state = await vx.invoke('dictation_state', {});
    if (state) showDictationState({ ...state, line: null, textArrived: false });
  } catch (error) {
    console.error('dictation_state failed:', error);
  }
}

function sendDictationSettings() {
  const duration = parseFloat(document.getElementById('auto-stop-duration').value);
  const threshold = parseInt(document.getElementById('silence-threshold').value, 10);
  vx.invoke('dictation_settings', {
    autoStopDuration: duration,
    silenceThreshold: threshold,
    pushToTalk: pushToTalkBox().checked,
  }).catch((error) => console.error('dictation_settings failed:', error));
}

function sendDictationUser() {
  vx.invoke('dictation_user', { userId: currentUserId() }).catch((error) =>
    console.error('dictation_user failed:', error),
  );
}

function wireDictation() {
  for (const id of ['auto-stop-duration', 'silence-threshold', 'push-to-talk'])
    document.getElementById(id).addEventListener('change', sendDictationSettings);
  vx.event.listen('dictation-state', ({ payload }) => showDictationState(payload));
  sendDictationSettings();
  sendDictationUser();
  showCurrentDictation();
}

// Nothing on this desktop could type the result into the application; the text
// waits on the clipboard and stays in the history.
function showLeftOnClipboard() {
  addLogEntry('クリップボードにコピーしました（Ctrl+V で貼り付け）');
}

function showClipboardNotRestored({ payload }) {
  addLogEntry('クリップボードを元どおりに戻せませんでした: ' + (payload?.missing ?? ''));
}

// The back end could not be asked at all.
function showFailure(error) {
  const reason = errorText(error);
  setStatus('エラー', 'error', reason);
  addLogEntry('エラー: ' + reason);
  returnToIdleAfter(ERROR_SHOWN_MS);
}

function currentUserId() {
  return currentAccount?.user?.id ?? null;
}
