'use strict';
// Closing to the tray and starting at login. The back end holds both for this
// run; the page keeps the tray choice in local storage and hands it over at each
// start, while the login entry is a file the back end reads and writes itself.

const CLOSE_TO_TRAY_KEY = 'voxtari_close_to_tray';

function showDesktopResult(text) {
  document.getElementById('desktop-result').textContent = text;
}

function showDesktopView(view) {
  const tray = document.getElementById('close-to-tray');
  tray.checked = view.closeToTray;
  tray.disabled = !view.trayAvailable;
  document.getElementById('close-to-tray-desc').textContent = view.trayAvailable
    ? 'ウィンドウを閉じてもトレイで動き続ける'
    : 'このデスクトップにはトレイがありません';
  document.getElementById('start-at-login').checked = view.startAtLogin;
}

// Reports its own failures; the rest of the page does not wait for it.
async function initDesktopSettings() {
  const tray = document.getElementById('close-to-tray');
  const login = document.getElementById('start-at-login');
  tray.addEventListener('change', async () => {
    localStorage.setItem(CLOSE_TO_TRAY_KEY, String(tray.checked));
    await changeDesktopSetting('set_close_to_tray', tray.checked);
  });
  login.addEventListener('change', () => changeDesktopSetting('set_start_at_login', login.checked));
  try {
    const view = await vx.invoke('get_desktop_settings', {});
    // On by default wherever there is a tray.
    const wanted = localStorage.getItem(CLOSE_TO_TRAY_KEY) !== 'false';
    showDesktopView(
      view.trayAvailable && wanted !== view.closeToTray
        ? await vx.invoke('set_close_to_tray', { enabled: wanted })
        : view,
    );
  } catch (error) {
    showDesktopResult('読み込み失敗: ' + errorText(error));
  }
}

async function changeDesktopSetting(command, enabled) {
  try {
    showDesktopView(await vx.invoke(command, { enabled }));
    showDesktopResult('');
  } catch (error) {
    showDesktopResult('保存失敗: ' + errorText(error));
    try {
      showDesktopView(await vx.invoke('get_desktop_settings', {}));
    } catch (_) {
      // The message above already tells the user.
    }
  }
}
