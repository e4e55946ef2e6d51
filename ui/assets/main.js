'use strict';
// The main page's start-up, once the document has been parsed.

function wireTabs() {
  const buttons = document.querySelectorAll('.nav-btn');
  const panels = document.querySelectorAll('.tab-content');
  for (const button of buttons) {
    button.addEventListener('click', () => {
      for (const element of [...buttons, ...panels]) element.classList.remove('active');
      for (const other of buttons) other.removeAttribute('aria-current');
      button.classList.add('active');
      button.setAttribute('aria-current', 'page');
      document.getElementById(button.dataset.tab).classList.add('active');
    });
  }
}

// The button does what the global shortcut does, so that a dictation can also be
// started from the window, by keyboard or pointer; the text is pasted wherever the
// focus is when the recording ends.
function wireMicButton() {
  document.getElementById('mic-button').addEventListener('click', () => toggleRecording());
}

async function startPage() {
  wireTabs();
  wireMicButton();
  restoreSettings();
  registerShortcutAtStart(); // logs its own outcome whenever it completes
  wireSettings();
  wireDictation();
  wireHistory();
  initServicePanel(); // reports its own failures; the page need not wait for the back end
  initDesktopSettings(); // likewise
  initMicrophoneSettings(); // likewise
  try {
    await initAccountPanel();
  } catch (error) {
    console.error('account panel start-up failed:', error);
  }
  addLogEntry('Voxtari 起動完了');
  vx.event.listen('window-minimized', showOverlay);
  vx.event.listen('paste-left-on-clipboard', showLeftOnClipboard);
  vx.event.listen('paste-clipboard-not-restored', showClipboardNotRestored);
  vx.event.listen('audio-level', showInputLevel);
  vx.event.listen('shortcut-unavailable', showShortcutUnavailable);
  vx.event.listen('shortcut-restored', showShortcutRestored);
}

document.addEventListener('DOMContentLoaded', startPage);
