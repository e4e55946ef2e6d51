'use strict';
// Push-to-talk: with the setting on, the shortcut records while its keys are held.
// The back end's controller decides (a release stops what its press started,
// unless the keys came up within a tap); the page keeps the setting and hands
// it over with the other settings a start uses.

const PUSH_TO_TALK_KEY = 'voxtari_push_to_talk';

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

// The shortcut's handlers, for a desktop that tells the page of its keys; the
// back end takes them straight from the keyboard otherwise.
function pressShortcut() {
  return toggleRecording();
}

async function releaseShortcut() {
  try {
    await vx.invoke('dictation_release', {});
  } catch (error) {
    console.error('dictation_release failed:', error);
  }
}
