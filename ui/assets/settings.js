'use strict';
// The settings panel: the global shortcut (registration and capture of a new one)
// the two silence settings and the paste keys, all kept in local storage.

const SHORTCUT_KEY = 'voxtari_shortcut';
const AUTO_STOP_KEY = 'voxtari_autostop';
const THRESHOLD_KEY = 'voxtari_threshold';
const PASTE_KEYS_KEY = 'voxtari_paste_keys';
const DEFAULT_SHORTCUT = 'CommandOrControl+Space';
const CAPTURE_PROMPT = 'キーを押してください...';
const MODIFIER_KEYS = ['CONTROL', 'ALT', 'SHIFT', 'META'];

// The registered shortcut in accelerator form; an empty stored value counts as absent.
let currentShortcut = localStorage.getItem(SHORTCUT_KEY) || DEFAULT_SHORTCUT;
let isCapturing = false;

function toDisplayForm(accelerator) {
  return accelerator.replace('CommandOrControl', 'Ctrl');
}

function toAcceleratorForm(displayForm) {
  return displayForm.replace('Ctrl', 'CommandOrControl');
}

function shortcutField() {
  return document.getElementById('shortcut-key');
}

function changeButton() {
  return document.getElementById('change-shortcut');
}

function restoreSettings() {
  restoreList('auto-stop-duration', AUTO_STOP_KEY);
  restoreList('silence-threshold', THRESHOLD_KEY);
  restorePasteKeys();
  const display = toDisplayForm(currentShortcut);
  shortcutField().value = display;
  updateHint(display);
  restorePushToTalk();
}

// A stored value that matches no option leaves the list without a selection.
function restoreList(id, key) {
  const stored = localStorage.getItem(key);
  if (stored) document.getElementById(id).value = stored;
}

function wireSettings() {
  changeButton().addEventListener('click', startShortcutCapture);
  storeListOnChange('auto-stop-duration', AUTO_STOP_KEY);
  storeListOnChange('silence-threshold', THRESHOLD_KEY);
  wirePasteKeys();
  wirePushToTalk();
}

function storeListOnChange(id, key) {
  const list = document.getElementById(id);
  list.addEventListener('change', () => localStorage.setItem(key, list.value));
}

async function registerShortcutAtStart() {
  try {
    await vx.globalShortcut.unregister(currentShortcut);
  } catch (_) {
    // Nothing was registered under it; registering below is what matters.
  }
  try {
    await vx.globalShortcut.register(currentShortcut, pressShortcut, releaseShortcut);
  } catch (error) {
    addLogEntry('ショートカット登録失敗: ' + errorText(error));
    return;
  }
  addLogEntry('✓ ' + shortcutField().value + ' で起動可能');
}

const SHORTCUT_DESCRIPTION = 'どのアプリからでも起動';

// The desktop took the registered keys away (a keyboard layout change, a restarted
// portal) and the back end could not take them back; it tries again by itself.
function showShortcutUnavailable({ payload }) {
  if (payload?.accelerator !== currentShortcut) return;
  const reason = payload.reason ? '（' + payload.reason + '）' : '';
  addLogEntry('ショートカット ' + toDisplayForm(currentShortcut) + ' が使えなくなりました' + reason +
    '。別のキーに変更するか、Voxtari を再起動してください');
  document.getElementById('shortcut-key-desc').textContent =
    '現在使えません。別のキーに変更するか、Voxtari を再起動してください';
}

function showShortcutRestored({ payload }) {
  if (payload?.accelerator !== currentShortcut) return;
  addLogEntry('✓ ' + toDisplayForm(currentShortcut) + ' が再び使えます');
  document.getElementById('shortcut-key-desc').textContent = SHORTCUT_DESCRIPTION;
}

function startShortcutCapture() {
  if (isCapturing) return;
  isCapturing = true;
  const button = changeButton();
  button.textContent = CAPTURE_PROMPT;
  button.disabled = true;
  const field = shortcutField();
  field.value = CAPTURE_PROMPT;
  field.classList.add('capturing');
  // The disabled button loses the focus; the field takes it, so the keyboard stays
  // here and a screen reader reads out the prompt.
  field.focus();
  field.scrollLeft = 0; // the prompt shows from its start, as before
  window.addEventListener('keydown', captureShortcutKey);
  window.addEventListener('keydown', cancelShortcutCapture);
}

function endShortcutCapture() {
  isCapturing = false;
  const button = changeButton();
  button.textContent = '変更';
  button.disabled = false;
  shortcutField().classList.remove('capturing');
  window.removeEventListener('keydown', captureShortcutKey);
  // Also the Escape listener: left behind it would swallow every later Escape.
  window.removeEventListener('keydown', cancelShortcutCapture);
}

// Every key press is kept from the page while capturing. Modifiers alone wait for
// the key; a key without a modifier is not a shortcut and capture goes on.
function captureShortcutKey(event) {
  event.preventDefault();
  const parts = [];
  if (event.ctrlKey || event.metaKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  const key = event.key.toUpperCase();
  if (MODIFIER_KEYS.includes(key)) return;
  parts.push(key === ' ' ? 'Space' : key);
  if (parts.length < 2) return;
  changeShortcut(parts.join('+'));
}

async function changeShortcut(displayForm) {
  const accelerator = toAcceleratorForm(displayForm);
  const previous = currentShortcut;
  let unregistered = false;
  try {
    await vx.globalShortcut.unregister(previous);
    unregistered = true;
    await vx.globalShortcut.register(accelerator, pressShortcut, releaseShortcut);
  } catch (error) {
    addLogEntry('ショートカット変更失敗: ' + errorText(error));
    shortcutField().value = toDisplayForm(currentShortcut);
    // The field shows the previous shortcut again, so make it work again too.
    if (unregistered) await registerAgain(previous);
    endShortcutCapture();
    return;
  }
  currentShortcut = accelerator;
  localStorage.setItem(SHORTCUT_KEY, accelerator);
  shortcutField().value = displayForm;
  updateHint(displayForm);
  document.getElementById('shortcut-key-desc').textContent = SHORTCUT_DESCRIPTION;
  addLogEntry('✓ ショートカットを ' + displayForm + ' に変更しました');
  endShortcutCapture();
}

async function registerAgain(accelerator) {
  try {
    await vx.globalShortcut.register(accelerator, pressShortcut, releaseShortcut);
  } catch (error) {
    addLogEntry('ショートカット登録失敗: ' + errorText(error));
  }
}

// Escape, with or without modifiers, leaves capture without touching the shortcut.
function cancelShortcutCapture(event) {
  if (event.key !== 'Escape') return;
  event.preventDefault();
  endShortcutCapture();
  shortcutField().value = toDisplayForm(currentShortcut);
}

// The paste keys live in the back end too, which starts on the automatic choice:
// it is told a stored other choice at start-up and every change. A stored value
// that matches no option counts as automatic, as it does there.
function pasteKeysList() {
  return document.getElementById('paste-keys');
}

function restorePasteKeys() {
  const stored = localStorage.getItem(PASTE_KEYS_KEY);
  const list = pasteKeysList();
  if (!stored || ![...list.options].some((o) => o.value === stored)) return;
  list.value = stored;
  if (stored !== 'auto') sendPasteKeys(stored);
}

function wirePasteKeys() {
  const list = pasteKeysList();
  list.addEventListener('change', () => {
    localStorage.setItem(PASTE_KEYS_KEY, list.value);
    sendPasteKeys(list.value);
  });
}

async function sendPasteKeys(choice) {
  try {
    await vx.invoke('set_paste_keys', { pasteKeys: choice });
  } catch (error) {
    addLogEntry('貼り付けキー設定失敗: ' + errorText(error));
  }
}
