// Push-to-talk on the main page: the setting in the settings panel, which the
// page hands to the dictation's controller (which decides what a release
// stops), and the shortcut's press and release passed on as they come.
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
const handedOver = async (ui) => (await ui.calls('invoke', 'dictation_settings')).at(-1).args.pushToTalk;

describe('the setting', () => {
  it('is off by default, labelled, switched and stored from the keyboard, and handed to the controller', () =>
    withMain({}, async (ui) => {
      assert.equal(await checked(ui), false);
      assert.equal(await handedOver(ui), false);
      await ui.page.click('.nav-btn[data-tab="settings"]');
      assert.equal(await ui.page.$eval('label[for="push-to-talk"]', (l) => l.textContent), '押している間だけ録音');

      // From the shortcut's button the next stop is this switch.
      await ui.page.focus('#change-shortcut');
      await ui.page.keyboard.press('Tab');
      assert.equal(await ui.page.evaluate(() => document.activeElement.id), 'push-to-talk');
      await ui.page.keyboard.press('Space');
      assert.equal(await checked(ui), true);
      assert.equal(await stored(ui), 'true');
      assert.equal(await handedOver(ui), true);

      await ui.reload();
      assert.equal(await checked(ui), true, 'restored after a reload');
      assert.equal(await handedOver(ui), true, 'and handed over again');
      await ui.page.click('.nav-btn[data-tab="settings"]');
      await ui.page.click('#push-to-talk');
      assert.equal(await stored(ui), 'false');
      assert.equal(await handedOver(ui), false);
      await ui.reload();
      assert.equal(await checked(ui), false);
    }));
});

describe('the shortcut with the setting on', () => {
  it('passes each press and release on, and the button sends a press only', () =>
    withMain(ON, async (ui) => {
      const mark = await ui.mark();
      await ui.pressShortcut();
      await ui.tick(2000);
      await ui.releaseShortcut();
      await ui.page.click('#mic-button');
      await ui.settled();
      const sent = (await ui.callsSince(mark, 'invoke')).map((c) => c.name);
      assert.deepEqual(sent, ['dictation_press', 'dictation_release', 'dictation_press']);
    }));
});
