// Push-to-talk on the main page: the setting in the settings panel, and the
// shortcut's presses and releases with it on, timed on the page's own clock.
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
const ON = { storage: { voxtari_push_to_talk: 'true' } };

const checked = (ui) => ui.page.$eval('#push-to-talk', (box) => box.checked);
const stored = (ui) => ui.page.evaluate(() => localStorage.getItem('voxtari_push_to_talk'));
const starts = (ui) => ui.callCount('invoke', 'start_recording');
const stops = (ui) => ui.callCount('invoke', 'stop_recording');

async function assertStatus(ui, text, state) {
  assert.deepEqual(await ui.status(), { text, cls: 'status-indicator ' + state });
}

// A press held for `ms` on the page's clock, its recording started meanwhile.
async function hold(ui, ms) {
  await ui.pressShortcut();
  await ui.settle('invoke', 'start_recording', { ok: '録音開始' });
  await ui.tick(ms);
  await ui.releaseShortcut();
}

describe('the setting', () => {
  it('is off by default, labelled, and switched and stored from the keyboard', () =>
    withMain({}, async (ui) => {
      assert.equal(await checked(ui), false);
      await ui.page.click('.nav-btn[data-tab="settings"]');
      assert.equal(await ui.page.$eval('label[for="push-to-talk"]', (l) => l.textContent), '押している間だけ録音');

      // From the shortcut's button the next stop is this switch.
      await ui.page.focus('#change-shortcut');
      await ui.page.keyboard.press('Tab');
      assert.equal(await ui.page.evaluate(() => document.activeElement.id), 'push-to-talk');
      await ui.page.keyboard.press('Space');
      assert.equal(await checked(ui), true);
      assert.equal(await stored(ui), 'true');

      await ui.reload();
      assert.equal(await checked(ui), true, 'restored after a reload');
      await ui.page.click('.nav-btn[data-tab="settings"]');
      await ui.page.click('#push-to-talk');
      assert.equal(await stored(ui), 'false');
      await ui.reload();
      assert.equal(await checked(ui), false);
    }));

  it('leaves the shortcut a toggle while off: a release stops nothing', () =>
    withMain({}, async (ui) => {
      await hold(ui, 2000);
      assert.equal(await stops(ui), 0);
      await assertStatus(ui, '録音中...', 'recording');
      await ui.pressShortcut();
      assert.equal(await stops(ui), 1);
    }));
});

describe('with the setting on', () => {
  // held: ms between press and release; whether that release stops the recording.
  const holds = [
    { held: 50, stops: false },
    { held: 299, stops: false },
    { held: 300, stops: true },
    { held: 4000, stops: true },
  ];
  for (const c of holds) {
    it(`a press held ${c.held} ms ${c.stops ? 'records until the release' : 'is a tap, and the next press stops'}`, () =>
      withMain(ON, async (ui) => {
        await hold(ui, c.held);
        if (c.stops) {
          assert.equal(await stops(ui), 1);
          await assertStatus(ui, '処理中...', 'processing');
          await ui.settle('invoke', 'stop_recording', { ok: '押している間の文' });
          await assertStatus(ui, '完了', 'success');
          return;
        }
        assert.equal(await stops(ui), 0);
        await assertStatus(ui, '録音中...', 'recording');
        await ui.tick(3000);
        // The stopping press's own release, however long, stops nothing more.
        await ui.pressShortcut();
        assert.equal(await stops(ui), 1);
        await ui.tick(1000);
        await ui.releaseShortcut();
        assert.equal(await stops(ui), 1);
        assert.equal(await starts(ui), 1);
      }));
  }

  it('a release before the start is answered stops once the recording runs', () =>
    withMain(ON, async (ui) => {
      await ui.pressShortcut();
      await ui.tick(500);
      await ui.releaseShortcut();
      assert.equal(await stops(ui), 0, 'nothing to stop yet');
      await ui.settle('invoke', 'start_recording', { ok: '録音開始' });
      assert.equal(await stops(ui), 1);
      await assertStatus(ui, '処理中...', 'processing');
    }));

  it('a release after a failed start stops nothing', () =>
    withMain(ON, async (ui) => {
      await ui.pressShortcut();
      await ui.tick(500);
      await ui.releaseShortcut();
      await ui.settle('invoke', 'start_recording', { err: 'マイクが見つかりません' });
      assert.equal(await stops(ui), 0);
      await assertStatus(ui, 'エラー', 'error');
    }));

  it('a release after the automatic stop sends no second stop, and the next press starts', () =>
    withMain(ON, async (ui) => {
      await ui.pressShortcut();
      await ui.settle('invoke', 'start_recording', { ok: '録音開始' });
      await ui.tick(500);
      await ui.settle('invoke', 'check_auto_stopped', { ok: true });
      assert.equal(await stops(ui), 1);
      await ui.releaseShortcut();
      assert.equal(await stops(ui), 1);
      await ui.settle('invoke', 'stop_recording', { ok: '' });
      await ui.pressShortcut();
      assert.equal(await starts(ui), 2);
    }));

  it('the microphone button stays a toggle', () =>
    withMain(ON, async (ui) => {
      await ui.page.click('#mic-button');
      await ui.settle('invoke', 'start_recording', { ok: '録音開始' });
      await ui.tick(2000);
      await assertStatus(ui, '録音中...', 'recording');
      await ui.page.click('#mic-button');
      assert.equal(await stops(ui), 1);
    }));
});
