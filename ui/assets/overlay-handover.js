'use strict';
// Hand-over between the main window and the overlay pill while the main window
// is minimised.

async function showOverlay() {
  if (overlayMode) return;
  overlayMode = true; // before the first wait: a second minimise report does nothing
  try {
    // Looked up before hiding: without an overlay window nothing could ever bring
    // a hidden main window back, so it then stays merely minimised.
    const overlay = await vx.window.get('overlay');
    if (!overlay) {
      overlayMode = false;
      return;
    }
    await vx.window.current().hide();
    await overlay.show();
    const { text, state } = currentStatus();
    await vx.event.emit('overlay-status', { text, state });
  } catch (error) {
    console.error('overlay hand-over failed:', error);
  }
}

async function restoreMainWindow() {
  if (!overlayMode) return;
  overlayMode = false;
  try {
    const overlay = await vx.window.get('overlay');
    if (overlay) await overlay.hide();
  } catch (error) {
    console.error('hiding the overlay failed:', error);
  }
  const mainWindow = vx.window.current();
  for (const operation of ['show', 'unminimize', 'setFocus']) {
    try {
      await mainWindow[operation]();
    } catch (error) {
      console.error('main window ' + operation + ' failed:', error);
    }
  }
}

vx.event.listen('overlay-restore', restoreMainWindow);
