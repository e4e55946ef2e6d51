// Settings of the main page: start-up registration of the stored shortcut, the
// capture of a new one, and the two silence lists and the paste keys kept in local storage.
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
const PROMPT = 'キーを押してください...';

const fieldValue = (ui) => ui.page.inputValue('#shortcut-key');
const hintCaps = (ui) => ui.page.$$eval('#hint kbd', (caps) => caps.map((c) => c.textContent));
const stored = (ui, key) => ui.page.evaluate((k) => localStorage.getItem(k), key);
const listValue = (ui, id) => ui.page.evaluate((i) => document.getElementById(i).value, id);
const shortcutCalls = async (ui, mark) =>
  (await ui.callsSince(mark)).filter((c) => c.kind === 'register' || c.kind === 'unregister').map((c) => `${c.kind} ${c.name}`);

async function startCapture(ui) {
  await ui.page.click('.nav-btn[data-tab="settings"]');
  await ui.page.click('#change-shortcut');
}

async function captureState(ui) {
  return ui.page.evaluate(() => {
    const button = document.getElementById('change-shortcut');
    const field = document.getElementById('shortcut-key');
    return { button: button.textContent, disabled: button.disabled, capturing: field.classList.contains('capturing') };
  });
}

describe('start-up', () => {
  it('with empty storage shows and registers Ctrl+Space', () =>
    withMain({}, async (ui) => {
      assert.equal(await fieldValue(ui), 'Ctrl+Space');
      assert.deepEqual(await hintCaps(ui), ['Ctrl', 'Space']);
      assert.equal(await ui.text('#hint'), 'Ctrl + Space で録音開始/停止');
      assert.deepEqual(await shortcutCalls(ui, 0), [
        'unregister CommandOrControl+Space',
        'register CommandOrControl+Space',
      ]);
      const log = await ui.logTexts();
      assert.ok(log.includes('✓ Ctrl+Space で起動可能'), log.join(' | '));
      assert.ok(log.includes('Voxtari 起動完了'), log.join(' | '));
      assert.equal(await listValue(ui, 'auto-stop-duration'), '5');
      assert.equal(await listValue(ui, 'silence-threshold'), '1000');
    }));

  it('logs a refused registration and still finishes starting', () =>
    withMain({ rules: { register: { err: 'Unable to register accelerator with `RegisterHotKey`.' } } }, async (ui) => {
      const log = await ui.logTexts();
      assert.ok(log.includes('ショートカット登録失敗: Unable to register accelerator with `RegisterHotKey`.'));
      assert.ok(log.includes('Voxtari 起動完了'));
      assert.ok(!log.some((t) => t.startsWith('✓')));
    }));

  it('registers despite a failing unregister', () =>
    withMain({ rules: { unregister: { err: 'whatever' } } }, async (ui) => {
      assert.ok((await ui.logTexts()).includes('✓ Ctrl+Space で起動可能'));
    }));

  const storedCases = [
    {
      name: 'stored values are restored',
      storage: { voxtari_shortcut: 'CommandOrControl+Shift+K', voxtari_autostop: '0', voxtari_threshold: '2000' },
      field: 'Ctrl+Shift+K',
      registered: 'CommandOrControl+Shift+K',
      lists: ['0', '2000'],
    },
    {
      name: 'an empty stored shortcut counts as absent',
      storage: { voxtari_shortcut: '', voxtari_autostop: '', voxtari_threshold: '' },
      field: 'Ctrl+Space',
      registered: 'CommandOrControl+Space',
      lists: ['5', '1000'],
    },
    {
      name: 'an unknown stored list value leaves no selection',
      storage: { voxtari_shortcut: 'Alt+F9', voxtari_autostop: '8', voxtari_threshold: 'loud' },
      field: 'Alt+F9',
      registered: 'Alt+F9',
      lists: ['', ''],
    },
  ];
  for (const c of storedCases) {
    it(c.name, () =>
      withMain({ storage: c.storage }, async (ui) => {
        assert.equal(await fieldValue(ui), c.field);
        assert.deepEqual(await hintCaps(ui), c.field.split('+'));
        assert.deepEqual(await shortcutCalls(ui, 0), [`unregister ${c.registered}`, `register ${c.registered}`]);
        assert.ok((await ui.logTexts()).includes(`✓ ${c.field} で起動可能`));
        assert.deepEqual([await listValue(ui, 'auto-stop-duration'), await listValue(ui, 'silence-threshold')], c.lists);
      }));
  }

  it('stores each list change and restores it after a reload', () =>
    withMain({}, async (ui) => {
      const mark = await ui.mark();
      await ui.choose('auto-stop-duration', '0');
      await ui.choose('silence-threshold', '500');
      assert.equal(await stored(ui, 'voxtari_autostop'), '0');
      assert.equal(await stored(ui, 'voxtari_threshold'), '500');
      assert.equal(await stored(ui, 'voxtari_shortcut'), null, 'only a changed shortcut is stored');
      assert.deepEqual(
        // Opening the settings also starts the microphone's level preview.
        (await ui.callsSince(mark, 'invoke'))
          .filter((c) => !/_input_(preview|devices)$/.test(c.name))
          .map((c) => [c.name, c.args]),
        [
          ['dictation_settings', { autoStopDuration: 0, silenceThreshold: 1000, pushToTalk: false }],
          ['dictation_settings', { autoStopDuration: 0, silenceThreshold: 500, pushToTalk: false }],
        ],
        'each change reaches the dictation controller, and nothing else is sent',
      );

      await ui.reload();
      assert.equal(await ui.page.$eval('#auto-stop-duration', (l) => l.selectedOptions[0].textContent), '無効');
      assert.equal(await ui.page.$eval('#silence-threshold', (l) => l.selectedOptions[0].textContent), '高感度');
    }));

  it('offers the lists with their values and labels', () =>
    withMain({}, async (ui) => {
      const options = (id) =>
        ui.page.$$eval(`#${id} option`, (all) => all.map((o) => [o.value, o.textContent, o.defaultSelected]));
      const withPreset = (preset) => (v, label) => [v, label, v === preset];
      const autoStop = withPreset('5');
      assert.deepEqual(await options('auto-stop-duration'), [
        ['0', '無効'], ['2', '2秒'], ['3', '3秒'], ['4', '4秒'], ['5', '5秒'], ['6', '6秒'],
        ['7', '7秒'], ['10', '10秒'], ['15', '15秒'], ['20', '20秒'], ['30', '30秒'],
      ].map(([v, l]) => autoStop(v, l)));
      const threshold = withPreset('1000');
      assert.deepEqual(await options('silence-threshold'), [
        ['500', '高感度'], ['1000', '標準'], ['1500', '低感度'], ['2000', '最低感度'],
      ].map(([v, l]) => threshold(v, l)));
    }));
});

describe('capturing a new shortcut', () => {
  // keys: what is pressed during capture; then what the page shows and registers.
  const accepted = [
    { keys: ['Control+Shift+KeyK'], display: 'Ctrl+Shift+K', accelerator: 'CommandOrControl+Shift+K' },
    { keys: ['Shift+F2'], display: 'Shift+F2', accelerator: 'Shift+F2' },
    { keys: ['Meta+Alt+KeyX'], display: 'Ctrl+Alt+X', accelerator: 'CommandOrControl+Alt+X' },
    { keys: ['KeyA', 'Control', 'Alt', 'Shift', 'Control+Alt+Space'], display: 'Ctrl+Alt+Space', accelerator: 'CommandOrControl+Alt+Space' },
    { keys: ['Control+Escape'], display: 'Ctrl+ESCAPE', accelerator: 'CommandOrControl+ESCAPE' },
  ];
  for (const c of accepted) {
    it(`${c.keys.join(', ')} gives ${c.display}`, () =>
      withMain({}, async (ui) => {
        await startCapture(ui);
        const mark = await ui.mark();
        for (const key of c.keys) await ui.page.keyboard.press(key);
        await ui.waitFor(() => !document.getElementById('change-shortcut').disabled, null, 'capture end');
        await ui.settled();

        assert.deepEqual(await shortcutCalls(ui, mark), [
          'unregister CommandOrControl+Space',
          `register ${c.accelerator}`,
        ]);
        assert.equal(await fieldValue(ui), c.display);
        assert.deepEqual(await hintCaps(ui), c.display.split('+'));
        assert.equal(await stored(ui, 'voxtari_shortcut'), c.accelerator);
        assert.equal((await ui.logTexts())[0], `✓ ショートカットを ${c.display} に変更しました`);
        assert.deepEqual(await captureState(ui), { button: '変更', disabled: false, capturing: false });

        // The new shortcut presses for the dictation's controller.
        assert.deepEqual(await ui.page.evaluate(() => window.__fake.registered()), [c.accelerator]);
        await ui.pressShortcut();
        assert.equal(await ui.callCount('invoke', 'dictation_press'), 1);

        // Capture is over: further keys do nothing, and Escape is left alone.
        await ui.page.keyboard.press('Control+Shift+KeyJ');
        const escapePrevented = await ui.page.evaluate(() => {
          let prevented = null;
          window.addEventListener('keydown', (e) => (prevented = e.defaultPrevented), { once: true });
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
          return prevented;
        });
        assert.equal(escapePrevented, false);
        assert.equal((await shortcutCalls(ui, mark)).length, 2);
        assert.equal(await fieldValue(ui), c.display);

        await ui.reload();
        assert.equal(await fieldValue(ui), c.display, 'the new shortcut survives a reload');
      }));
  }

  it('keeps capturing and suppresses keys that are no shortcut', () =>
    withMain({}, async (ui) => {
      await startCapture(ui);
      assert.deepEqual(await captureState(ui), { button: PROMPT, disabled: true, capturing: true });
      assert.equal(await fieldValue(ui), PROMPT);
      const mark = await ui.mark();
      await ui.page.evaluate(() => {
        window.__seen = [];
        window.addEventListener('keydown', (e) => window.__seen.push(e.defaultPrevented));
      });
      for (const key of ['KeyA', 'Control', 'Alt', 'Shift', 'Digit5']) await ui.page.keyboard.press(key);
      await ui.settled();
      assert.deepEqual(await ui.page.evaluate(() => window.__seen), [true, true, true, true, true]);
      assert.deepEqual(await shortcutCalls(ui, mark), []);
      assert.deepEqual(await captureState(ui), { button: PROMPT, disabled: true, capturing: true });
      assert.equal(await fieldValue(ui), PROMPT);
    }));

  it('Escape alone ends capture and changes nothing', () =>
    withMain({}, async (ui) => {
      await startCapture(ui);
      const mark = await ui.mark();
      await ui.page.keyboard.press('Escape');
      await ui.settled();
      assert.deepEqual(await captureState(ui), { button: '変更', disabled: false, capturing: false });
      assert.equal(await fieldValue(ui), 'Ctrl+Space');
      assert.deepEqual(await shortcutCalls(ui, mark), []);
      assert.equal(await stored(ui, 'voxtari_shortcut'), null);
      await ui.page.keyboard.press('Control+Shift+KeyK');
      await ui.settled();
      assert.deepEqual(await shortcutCalls(ui, mark), [], 'the capture listener is gone');
    }));

  it('a refused shortcut restores the field and the previous shortcut', () =>
    withMain(
      { rules: { 'register:CommandOrControl+Shift+!': { err: 'Couldn\'t identify "!" as a valid `KeyCode`' } } },
      async (ui) => {
        await startCapture(ui);
        const mark = await ui.mark();
        await ui.page.keyboard.press('Control+Shift+Digit1');
        await ui.waitFor(() => !document.getElementById('change-shortcut').disabled, null, 'capture end');
        await ui.settled();

        assert.equal((await ui.logTexts())[0], 'ショートカット変更失敗: Couldn\'t identify "!" as a valid `KeyCode`');
        assert.equal(await fieldValue(ui), 'Ctrl+Space');
        assert.deepEqual(await hintCaps(ui), ['Ctrl', 'Space']);
        assert.equal(await stored(ui, 'voxtari_shortcut'), null);
        assert.deepEqual(await captureState(ui), { button: '変更', disabled: false, capturing: false });
        // The field names the previous shortcut, so it is made to work again.
        assert.deepEqual(await shortcutCalls(ui, mark), [
          'unregister CommandOrControl+Space',
          'register CommandOrControl+Shift+!',
          'register CommandOrControl+Space',
        ]);
        assert.deepEqual(await ui.page.evaluate(() => window.__fake.registered()), ['CommandOrControl+Space']);
      },
    ));

  it('a refused unregister leaves the previous shortcut as it was', () =>
    withMain({}, async (ui) => {
      await ui.setRule('unregister', { err: 'gone wrong' });
      await startCapture(ui);
      const mark = await ui.mark();
      await ui.page.keyboard.press('Control+KeyM');
      await ui.waitFor(() => !document.getElementById('change-shortcut').disabled, null, 'capture end');
      await ui.settled();
      assert.equal((await ui.logTexts())[0], 'ショートカット変更失敗: gone wrong');
      assert.deepEqual(await shortcutCalls(ui, mark), ['unregister CommandOrControl+Space']);
      assert.equal(await fieldValue(ui), 'Ctrl+Space');
    }));

  it('a second start while capturing does nothing', () =>
    withMain({}, async (ui) => {
      await startCapture(ui);
      assert.equal(await ui.page.isDisabled('#change-shortcut'), true);
      await ui.page.evaluate(() => startShortcutCapture());
      const mark = await ui.mark();
      await ui.page.keyboard.press('Control+Shift+KeyK');
      await ui.waitFor(() => !document.getElementById('change-shortcut').disabled, null, 'capture end');
      await ui.settled();
      assert.deepEqual(await shortcutCalls(ui, mark), [
        'unregister CommandOrControl+Space',
        'register CommandOrControl+Shift+K',
      ]);
    }));
});

describe('the hint', () => {
  it('shows key names as text, never as markup', () =>
    withMain({}, async (ui) => {
      await startCapture(ui);
      await ui.page.keyboard.press('Control+Shift+Comma');
      await ui.waitFor(() => !document.getElementById('change-shortcut').disabled, null, 'capture end');
      assert.deepEqual(await hintCaps(ui), ['Ctrl', 'Shift', '<']);

      await ui.page.evaluate(() => updateHint('Ctrl+<img src=x onerror="window.__injected=1">&amp;'));
      assert.deepEqual(await hintCaps(ui), ['Ctrl', '<img src=x onerror="window.__injected=1">&amp;']);
      assert.equal(await ui.page.$$eval('#hint *', (all) => all.filter((e) => e.tagName !== 'KBD').length), 0);
      assert.equal(await ui.text('#hint'), 'Ctrl + <img src=x onerror="window.__injected=1">&amp; で録音開始/停止');
    }));
});

describe('a shortcut the desktop took away', () => {
  const description = (ui) => ui.text('#shortcut-key-desc');
  it('is shown when it cannot be restored and when it works again, for the registered one only', () =>
    withMain({}, async (ui) => {
      await ui.fire('shortcut-unavailable', { accelerator: 'Alt+F2', reason: 'other' });
      await ui.fire('shortcut-unavailable', {
        accelerator: 'CommandOrControl+Space',
        reason: 'no key of the keyboard gives its key now',
      });
      let log = await ui.logTexts();
      assert.equal(log.filter((t) => t.startsWith('ショートカット ')).length, 1, log.join(' | '));
      assert.ok(log.includes('ショートカット Ctrl+Space が使えなくなりました（no key of the keyboard gives its key now）。' +
        '別のキーに変更するか、Voxtari を再起動してください'), log.join(' | '));
      assert.equal(await description(ui), '現在使えません。別のキーに変更するか、Voxtari を再起動してください');

      await ui.fire('shortcut-restored', { accelerator: 'CommandOrControl+Space' });
      log = await ui.logTexts();
      assert.ok(log.includes('✓ Ctrl+Space が再び使えます'), log.join(' | '));
      assert.equal(await description(ui), 'どのアプリからでも起動');
    }));
});

describe('the paste keys', () => {
  const pasteKeyCalls = async (ui) => (await ui.calls('invoke', 'set_paste_keys')).map((c) => c.args);

  it('offers automatic first and preset, with the combinations after it', () =>
    withMain({}, async (ui) => {
      assert.deepEqual(
        await ui.page.$$eval('#paste-keys option', (all) => all.map((o) => [o.value, o.textContent, o.defaultSelected])),
        [['auto', '自動', true], ['ctrl+v', 'Ctrl+V', false], ['ctrl+shift+v', 'Ctrl+Shift+V', false], ['shift+insert', 'Shift+Insert', false]],
      );
      assert.equal(await ui.page.getByLabel('貼り付けキー').getAttribute('id'), 'paste-keys');
      assert.equal(await ui.text('#paste-keys-desc'), '自動: 端末では Ctrl+Shift+V、ほかは Ctrl+V');
    }));

  // storage: what is stored at start-up; then the list's value and what the back end is told.
  const startCases = [
    { name: 'nothing stored keeps the back end on automatic', storage: {}, value: 'auto', told: [] },
    { name: 'a stored automatic is not sent', storage: { voxtari_paste_keys: 'auto' }, value: 'auto', told: [] },
    {
      name: 'another stored choice is sent at start-up',
      storage: { voxtari_paste_keys: 'shift+insert' },
      value: 'shift+insert',
      told: [{ pasteKeys: 'shift+insert' }],
    },
    { name: 'an unknown stored value counts as automatic', storage: { voxtari_paste_keys: 'ctrl+x' }, value: 'auto', told: [] },
  ];
  for (const c of startCases) {
    it(c.name, () =>
      withMain({ storage: c.storage }, async (ui) => {
        assert.equal(await listValue(ui, 'paste-keys'), c.value);
        assert.deepEqual(await pasteKeyCalls(ui), c.told);
      }));
  }

  it('tells the back end and stores each change, and restores it after a reload', () =>
    withMain({ rules: { 'invoke:set_paste_keys': { ok: null } } }, async (ui) => {
      await ui.choose('paste-keys', 'ctrl+shift+v');
      await ui.choose('paste-keys', 'auto');
      await ui.choose('paste-keys', 'ctrl+v');
      await ui.settled();
      assert.deepEqual(await pasteKeyCalls(ui), [
        { pasteKeys: 'ctrl+shift+v' }, { pasteKeys: 'auto' }, { pasteKeys: 'ctrl+v' },
      ]);
      assert.equal(await stored(ui, 'voxtari_paste_keys'), 'ctrl+v');

      await ui.reload();
      assert.equal(await ui.page.$eval('#paste-keys', (l) => l.selectedOptions[0].textContent), 'Ctrl+V');
      assert.deepEqual(await pasteKeyCalls(ui), [{ pasteKeys: 'ctrl+v' }]);
    }));

  it('logs a refused change and keeps the choice shown', () =>
    withMain({ rules: { 'invoke:set_paste_keys': { err: 'unknown paste keys' } } }, async (ui) => {
      await ui.choose('paste-keys', 'shift+insert');
      await ui.waitFor(() => [...document.querySelectorAll('#log > div')].some((e) => e.textContent.startsWith('貼り付けキー')), null, 'the log line');
      assert.ok((await ui.logTexts()).includes('貼り付けキー設定失敗: unknown paste keys'));
      assert.equal(await listValue(ui, 'paste-keys'), 'shift+insert');
    }));

  it('is reached by the keyboard and changed with the arrow keys', () =>
    withMain({ rules: { 'invoke:set_paste_keys': { ok: null } } }, async (ui) => {
      await ui.page.click('.nav-btn[data-tab="settings"]');
      await ui.page.focus('#silence-threshold');
      await ui.page.keyboard.press('Tab');
      assert.equal(await ui.page.evaluate(() => document.activeElement.id), 'paste-keys');
      await ui.page.keyboard.press('ArrowDown');
      await ui.waitFor(() => localStorage.getItem('voxtari_paste_keys') === 'ctrl+v', null, 'the stored choice');
      assert.deepEqual(await pasteKeyCalls(ui), [{ pasteKeys: 'ctrl+v' }]);
    }));
});
