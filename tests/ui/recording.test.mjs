// The main page as a view of the dictation's controller: what it shows for
// each state the back end sends, the presses its button and shortcut send,
// and what it hands over (the settings a start uses, the signed-in user).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, dictationState } from './support/harness.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite.close();
});

const withMain = (options, fn) => suite.with('index.html', options, fn);

async function assertStatus(ui, text, state) {
  assert.deepEqual(await ui.status(), { text, cls: 'status-indicator ' + state });
}

describe('a dictation as the controller tells it', () => {
  const stops = [
    {
      name: 'a result',
      end: ['result', '今日は晴れです'],
      status: ['完了', 'success'],
      entry: { text: '結果: 今日は晴れです', cls: 'log-entry result' },
    },
    {
      name: 'an empty result',
      end: ['result', ''],
      status: ['完了', 'success'],
      entry: { text: '結果: ', cls: 'log-entry result' },
    },
    {
      name: 'a result with markup characters',
      end: ['result', '<b>太字</b> & <i>'],
      status: ['完了', 'success'],
      entry: { text: '結果: <b>太字</b> & <i>', cls: 'log-entry result' },
    },
    {
      name: 'an error',
      end: ['error', '録音が短すぎます'],
      status: ['エラー', 'error'],
      entry: { text: 'エラー: 録音が短すぎます', cls: 'log-entry ' },
    },
  ];

  for (const stop of stops) {
    it(`shows each state and line through a stop with ${stop.name}`, () =>
      withMain({}, async (ui) => {
        await assertStatus(ui, '待機中', '');
        await ui.pressShortcut();
        assert.equal(await ui.callCount('invoke', 'dictation_press'), 1);
        assert.equal(await ui.callCount('invoke', 'start_recording'), 0, 'the page starts nothing itself');
        await ui.dictation('starting');
        await assertStatus(ui, '準備中...', 'processing');
        await ui.dictation('recording');
        await assertStatus(ui, '録音中...', 'recording');
        assert.deepEqual((await ui.log())[0], { text: '録音開始', cls: 'log-entry ' });

        await ui.pressShortcut();
        await ui.dictation('stopping');
        await assertStatus(ui, '処理中...', 'processing');
        await ui.dictation(...stop.end);
        await assertStatus(ui, ...stop.status);
        const log = await ui.log();
        assert.deepEqual(log[0], stop.entry, 'the newest entry is on top');
        assert.deepEqual(log[1], { text: '録音開始', cls: 'log-entry ' });
        assert.equal(await ui.page.$$eval('#log *', (nodes) => nodes.filter((n) => n.tagName !== 'DIV').length), 0);

        // The controller, not the page, returns to idle.
        await ui.tick(5000);
        await assertStatus(ui, ...stop.status);
        await ui.dictation('idle');
        await assertStatus(ui, '待機中', '');
        assert.equal(await ui.callCount('invoke', 'start_recording'), 0);
        assert.equal(await ui.callCount('invoke', 'stop_recording'), 0);
        assert.equal(await ui.callCount('invoke', 'check_auto_stopped'), 0, 'nothing polls');
      }));
  }

  it('shows an older stop’s text under the newer recording’s status', () =>
    withMain({}, async (ui) => {
      await ui.dictation('recording');
      await ui.fire('dictation-state', { ...dictationState('recording'), line: { text: '結果: 一つ目', result: true }, textArrived: true });
      await assertStatus(ui, '録音中...', 'recording');
      assert.deepEqual((await ui.log()).slice(0, 2), [
        { text: '結果: 一つ目', cls: 'log-entry result' },
        { text: '録音開始', cls: 'log-entry ' },
      ]);
    }));

  it('says so when the result could only be left on the clipboard, below the result', () =>
    withMain({}, async (ui) => {
      await ui.dictation('result', '今日は晴れです');
      await ui.fire('paste-left-on-clipboard', { text: '今日は晴れです' });
      const texts = await ui.logTexts();
      assert.deepEqual(texts.slice(0, 2), ['クリップボードにコピーしました（Ctrl+V で貼り付け）', '結果: 今日は晴れです']);
      await assertStatus(ui, '完了', 'success');
    }));

  it('says what of the clipboard did not come back after a paste', () =>
    withMain({}, async (ui) => {
      await ui.dictation('result', '今日は晴れです');
      await ui.fire('paste-clipboard-not-restored', { missing: '画像' });
      assert.equal((await ui.logTexts())[0], 'クリップボードを元どおりに戻せませんでした: 画像');
    }));

  it('a press the back end cannot take shows the error and returns to idle 2 s later', () =>
    withMain({ rules: { 'invoke:dictation_press': { err: 'command dictation_press not found' } } }, async (ui) => {
      await ui.pressShortcut();
      await assertStatus(ui, 'エラー', 'error');
      assert.equal((await ui.logTexts())[0], 'エラー: command dictation_press not found');
      await ui.tick(1999);
      await assertStatus(ui, 'エラー', 'error');
      await ui.tick(1);
      await assertStatus(ui, '待機中', '');
    }));

  it('a page loaded during a dictation shows where it stands, without its lines', () =>
    withMain({ rules: { 'invoke:dictation_state': { ok: dictationState('recording') } } }, async (ui) => {
      await ui.waitFor(() => document.querySelector('#status .text').textContent === '録音中...');
      await assertStatus(ui, '録音中...', 'recording');
      assert.ok(!(await ui.logTexts()).includes('録音開始'));
    }));
});

describe('what the page hands over', () => {
  it('both lists at start and at each change', () =>
    withMain({ storage: { voxtari_autostop: '10', voxtari_threshold: '500' } }, async (ui) => {
      const sent = async () => (await ui.calls('invoke', 'dictation_settings')).at(-1).args;
      assert.deepEqual(await sent(), { autoStopDuration: 10, silenceThreshold: 500, pushToTalk: false });
      await ui.choose('auto-stop-duration', '0');
      assert.deepEqual(await sent(), { autoStopDuration: 0, silenceThreshold: 500, pushToTalk: false });
      await ui.choose('silence-threshold', '1000');
      assert.deepEqual(await sent(), { autoStopDuration: 0, silenceThreshold: 1000, pushToTalk: false });
    }));

  it('the user id, null while nobody is signed in', () =>
    withMain({}, async (ui) => {
      assert.deepEqual((await ui.calls('invoke', 'dictation_user')).at(-1).args, { userId: null });
    }));
});

describe('looks that follow the status', () => {
  it('marks the microphone button, the waveform and the sidebar dot while recording', () =>
    withMain({}, async (ui) => {
      const looks = () =>
        ui.page.evaluate(() => ({
          mic: document.getElementById('mic-button').className,
          bars: document.querySelectorAll('#waveform .bar').length,
          dot: document.querySelector('.recording-dot').classList.contains('active'),
        }));
      assert.deepEqual(await looks(), { mic: 'mic-button', bars: 0, dot: false });
      await ui.dictation('recording');
      const recording = await looks();
      assert.equal(recording.mic, 'mic-button recording');
      assert.ok(recording.bars > 0);
      assert.equal(recording.dot, true);
      await ui.dictation('stopping');
      assert.deepEqual(await looks(), { mic: 'mic-button processing', bars: 0, dot: false });
    }));
});

describe('phrases transcribed while recording', () => {
  it('show in a live region until the stop answers', () =>
    withMain({}, async (ui) => {
      const live = () =>
        ui.page.evaluate(() => {
          const region = document.getElementById('live-text');
          return {
            text: region.hidden ? null : region.textContent,
            role: region.getAttribute('role'),
            polite: region.getAttribute('aria-live'),
          };
        });
      assert.deepEqual(await live(), { text: null, role: 'status', polite: 'polite' });
      await ui.dictation('starting');
      await ui.fire('dictation-state', { ...dictationState('recording'), live: '一つ目の文。' });
      assert.equal((await live()).text, '一つ目の文。');
      await ui.fire('dictation-state', { ...dictationState('recording'), live: '一つ目の文。二つ目の文。' });
      assert.equal((await live()).text, '一つ目の文。二つ目の文。');
      await assertStatus(ui, '録音中...', 'recording');
      await ui.fire('dictation-state', { ...dictationState('stopping'), live: '一つ目の文。二つ目の文。' });
      assert.equal((await live()).text, '一つ目の文。二つ目の文。');
      await ui.dictation('result', '一つ目の文。二つ目の文。三つ目。');
      assert.equal((await live()).text, null);
    }));
});
