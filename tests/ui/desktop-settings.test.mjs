// The settings for closing to the tray and starting at login: the stored tray
// choice handed to the back end at start, the switches' commands, and the rows
// where the desktop has no tray or the back end refuses.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './support/harness.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite.close();
});

const withMain = (options, fn) => suite.with('index.html', options, fn);
const view = (trayAvailable, closeToTray, startAtLogin) => ({ trayAvailable, closeToTray, startAtLogin });
const invokes = async (ui, name) => (await ui.calls('invoke', name)).map((c) => c.args);
const boxes = (ui) =>
  ui.page.evaluate(() =>
    ['close-to-tray', 'start-at-login'].map((id) => {
      const box = document.getElementById(id);
      return { id, checked: box.checked, disabled: box.disabled };
    }),
  );
const stored = (ui) => ui.page.evaluate(() => localStorage.getItem('voxtari_close_to_tray'));

describe('start-up', () => {
  const cases = [
    { name: 'a tray and nothing stored: on, nothing to hand over', storage: null, back: view(true, true, false), handed: [], tray: true },
    { name: 'a tray and off stored: handed over as off', storage: 'false', back: view(true, true, true), handed: [{ enabled: false }], tray: false },
    { name: 'no tray: off and disabled, nothing handed over', storage: 'true', back: view(false, false, false), handed: [], tray: false },
  ];
  for (const c of cases) {
    it(c.name, () =>
      withMain(
        {
          storage: c.storage ? { voxtari_close_to_tray: c.storage } : undefined,
          rules: {
            'invoke:get_desktop_settings': { ok: c.back },
            'invoke:set_close_to_tray': { ok: view(true, false, c.back.startAtLogin) },
          },
        },
        async (ui) => {
          await ui.page.waitForFunction(() => window.__fake.calls.some((x) => x.name === 'get_desktop_settings'));
          await ui.page.waitForFunction((want) => document.getElementById('close-to-tray').checked === want, c.tray);
          assert.deepEqual(await invokes(ui, 'set_close_to_tray'), c.handed);
          const [tray, login] = await boxes(ui);
          assert.equal(tray.checked, c.tray);
          assert.equal(tray.disabled, !c.back.trayAvailable);
          assert.equal(login.checked, c.back.startAtLogin);
          if (!c.back.trayAvailable)
            assert.equal(await ui.text('#close-to-tray-desc'), 'このデスクトップにはトレイがありません');
        },
      ));
  }
});

describe('switches', () => {
  it('are reached by keyboard and send their commands; the tray choice is stored', () =>
    withMain(
      {
        rules: {
          'invoke:get_desktop_settings': { ok: view(true, true, false) },
          'invoke:set_close_to_tray': { ok: view(true, false, false) },
          'invoke:set_start_at_login': { ok: view(true, false, true) },
        },
      },
      async (ui) => {
        await ui.page.click('.nav-btn[data-tab="settings"]');
        await ui.page.waitForFunction(() => window.__fake.calls.some((x) => x.name === 'get_desktop_settings'));
        await ui.page.focus('#close-to-tray');
        await ui.page.keyboard.press('Space');
        await ui.page.waitForFunction(() => window.__fake.calls.some((x) => x.name === 'set_close_to_tray'));
        assert.deepEqual(await invokes(ui, 'set_close_to_tray'), [{ enabled: false }]);
        assert.equal(await stored(ui), 'false');
        await ui.page.keyboard.press('Tab');
        assert.equal(await ui.page.evaluate(() => document.activeElement.id), 'start-at-login');
        await ui.page.keyboard.press('Space');
        await ui.page.waitForFunction(() => window.__fake.calls.some((x) => x.name === 'set_start_at_login'));
        assert.deepEqual(await invokes(ui, 'set_start_at_login'), [{ enabled: true }]);
        assert.deepEqual(
          (await boxes(ui)).map((b) => b.checked),
          [false, true],
        );
      },
    ));

  it('show a refusal and go back to what the back end holds', () =>
    withMain(
      {
        rules: {
          'invoke:get_desktop_settings': { ok: view(true, true, false) },
          'invoke:set_start_at_login': { err: 'cannot write /x/autostart/voxtari.desktop: Permission denied' },
        },
      },
      async (ui) => {
        await ui.page.click('.nav-btn[data-tab="settings"]');
        await ui.page.waitForFunction(() => window.__fake.calls.some((x) => x.name === 'get_desktop_settings'));
        await ui.page.click('#start-at-login');
        await ui.page.waitForFunction(() => document.getElementById('desktop-result').textContent !== '');
        assert.match(await ui.text('#desktop-result'), /^保存失敗: .*Permission denied/);
        await ui.page.waitForFunction(() => !document.getElementById('start-at-login').checked);
      },
    ));
});
