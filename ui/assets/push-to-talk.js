'use strict';
// Push-to-talk: with the setting on, the shortcut records while its keys are held.
// A press starts as in toggle mode and its release stops what it started, unless
// the keys came up within TAP_MS: such a tap leaves the recording running, and the
// next press stops it, as in toggle mode. A press that is never released (the
// command line's toggle) is thus a plain toggle press. The decision lives here
// because the page owns the recording's state; the shell only reports the keys.

const PUSH_TO_TALK_KEY = 'voxtari_push_to_talk';
const TAP_MS = 300;

// The press whose release may stop the recording it started: when it came and
// its start request; null when there is none.
let heldPress = null;

function pushToTalkBox() {
  return document.getElementById('push-to-talk');
}

function restorePushToTalk() {
  pushToTalkBox().checked = localStorage.getItem(PUSH_TO_TALK_KEY) === 'true';
}

function wirePushToTalk() {
  const box = pushToTalkBox();
  box.addEventListener('change', () => localStorage.setItem(PUSH_TO_TALK_KEY, String(box.checked)));
}

// The shortcut's press handler; it ignores the accelerator it is called with.
function pressShortcut() {
  heldPress = null;
  // Read at each press, so that turning the setting off never strands a hold.
  if (!pushToTalkBox().checked || isRecording) return toggleRecording();
  const started = startRecording();
  heldPress = { at: performance.now(), started };
  return started;
}

// The shortcut's release handler.
async function releaseShortcut() {
  const press = heldPress;
  heldPress = null;
  if (!press || performance.now() - press.at < TAP_MS) return;
  // The keys may come up before the start has been answered.
  await press.started;
  // Nothing to stop when the start failed or the automatic stop came first.
  if (isRecording) await stopRecordingByShortcut();
}
