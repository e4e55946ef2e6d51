'use strict';
// The recording controller: the global shortcut's handler, the automatic-stop poll
// and the handling of the back end's answers. Requests are never serialised: each
// press acts on isRecording as it is at that moment.

const AUTO_STOP_POLL_MS = 500;
const RESULT_SHOWN_MS = 1000;
const ERROR_SHOWN_MS = 2000;

// The shortcut's handler; it ignores the accelerator it is called with.
async function toggleRecording() {
  if (isRecording) {
    await stopRecordingByShortcut();
  } else {
    await startRecording();
  }
}

async function startRecording() {
  // Read at each start, so a change during a recording applies to the next one.
  const duration = parseFloat(document.getElementById('auto-stop-duration').value);
  const threshold = parseInt(document.getElementById('silence-threshold').value, 10);

  setStatus('準備中...', 'processing');
  try {
    await vx.invoke('start_recording', { autoStopDuration: duration, silenceThreshold: threshold });
  } catch (error) {
    showFailure(error);
    return;
  }

  setStatus('録音中...', 'recording');
  addLogEntry('録音開始');
  isRecording = true;
  if (duration > 0) startAutoStopPoll();
}

async function stopRecordingByShortcut() {
  stopAutoStopPoll();
  setStatus('処理中...', 'processing');
  await requestStop();
  // Only now: a second press while the first stop is pending takes the stop path again.
  isRecording = false;
}

async function requestStop() {
  let text;
  try {
    text = await vx.invoke('stop_recording', { userId: currentUserId() });
  } catch (error) {
    showFailure(error);
    return;
  }
  setStatus('完了', 'success');
  addLogEntry('結果: ' + (text ?? ''), true);
  historyChanged();
  returnToIdleAfter(RESULT_SHOWN_MS);
}

// Nothing on this desktop could type the result into the application; the text
// waits on the clipboard and stays in the history.
function showLeftOnClipboard() {
  addLogEntry('クリップボードにコピーしました（Ctrl+V で貼り付け）');
}

function showClipboardNotRestored({ payload }) {
  addLogEntry('クリップボードを元どおりに戻せませんでした: ' + (payload?.missing ?? ''));
}

function showFailure(error) {
  const reason = errorText(error);
  setStatus('エラー', 'error', reason);
  addLogEntry('エラー: ' + reason);
  returnToIdleAfter(ERROR_SHOWN_MS);
}

function currentUserId() {
  return currentAccount?.user?.id ?? null;
}

function startAutoStopPoll() {
  // Two overlapping starts both end here; without this the earlier poll would
  // run, unowned, for the rest of the page's life.
  stopAutoStopPoll();
  autoStopTimer = setInterval(pollAutoStop, AUTO_STOP_POLL_MS);
}

function stopAutoStopPoll() {
  if (autoStopTimer !== null) {
    clearInterval(autoStopTimer);
    autoStopTimer = null;
  }
}

// Ticks do not wait for each other; only the first true answer that still finds
// a recording acts, and it clears isRecording before its stop request.
async function pollAutoStop() {
  let stopped;
  try {
    stopped = await vx.invoke('check_auto_stopped', {});
  } catch (_) {
    return; // the next tick asks again
  }
  if (stopped !== true || !isRecording) return;

  stopAutoStopPoll();
  isRecording = false;
  setStatus('処理中...', 'processing');
  await requestStop();
}
