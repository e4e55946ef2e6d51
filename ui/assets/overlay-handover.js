'use strict';
// Hand-over between the main window and the overlay pill while the main window
// is minimised, and (on Wayland) the pill shown beside the main window while
// another application has the keyboard.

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

// The latest activation report wins; reports are handled one at a time so that
// a quick leave-and-return cannot leave the pill shown after a late show().
let besideWanted = false;
let besideWork = Promise.resolve();

function wantOverlayBeside(wanted) {
  besideWanted = wanted;
  besideWork = besideWork.then(matchOverlayBeside);
}

async function matchOverlayBeside() {
  if (overlayMode || besideWanted === overlayBeside) return;
  try {
    const overlay = await vx.window.get('overlay');
    if (!overlay) return;
    if (besideWanted) {
      await overlay.show();
      overlayBeside = true;
      const { text, state } = currentStatus();
      await vx.event.emit('overlay-status', { text, state });
    } else {
      overlayBeside = false;
      await overlay.hide();
    }
  } catch (error) {
    console.error('overlay beside the main window failed:', error);
  }
}

async function restoreMainWindow() {
  if (!overlayMode && !overlayBeside) return;
  overlayMode = false;
  overlayBeside = false;
  besideWanted = false;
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
vx.event.listen('window-deactivated', () => wantOverlayBeside(true));
vx.event.listen('window-activated', () => wantOverlayBeside(false));
