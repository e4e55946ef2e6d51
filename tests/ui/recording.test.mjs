// The recording controller of the main page: states, texts, log entries, the
// automatic-stop poll and its concurrency, driven through a fake page interface.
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

async function assertStatus(ui, text, state) {
  assert.deepEqual(await ui.status(), { text, cls: 'status-indicator ' + state });
}

async function startRecording(ui) {
  await ui.pressShortcut();
  await ui.settle('invoke', 'start_recording', { ok: '録音開始' });
}

describe('a recording from start to stop', () => {
  const stops = [
    {
      name: 'a result',
      answer: { ok: '今日は晴れです' },
      status: ['完了', 'success'],
      entry: { text: '結果: 今日は晴れです', cls: 'log-entry result' },
      idleAfter: 1000,
    },
    {
      name: 'an empty result',
      answer: { ok: '' },
      status: ['完了', 'success'],
      entry: { text: '結果: ', cls: 'log-entry result' },
      idleAfter: 1000,
    },
    {
      name: 'a result with markup characters',
      answer: { ok: '<b>太字</b> & <i>' },
      status: ['完了', 'success'],
      entry: { text: '結果: <b>太字</b> & <i>', cls: 'log-entry result' },
      idleAfter: 1000,
    },
    {
      name: 'an error',
      answer: { err: '録音が短すぎます' },
      status: ['エラー', 'error'],
      entry: { text: 'エラー: 録音が短すぎます', cls: 'log-entry ' },
      idleAfter: 2000,
    },
  ];

  for (const stop of stops) {
    it(`shows each state through a stop with ${stop.name}`, () =>
      withMain({}, async (ui) => {
        await assertStatus(ui, '待機中', '');
        await ui.pressShortcut();
        await assertStatus(ui, '準備中...', 'processing');
        assert.deepEqual((await ui.calls('invoke', 'start_recording'))[0].args, {
          autoStopDuration: 5,
          silenceThreshold: 1000,
        });

        await ui.settle('invoke', 'start_recording', { ok: '録音開始' });
        await assertStatus(ui, '録音中...', 'recording');
        assert.deepEqual((await ui.log())[0], { text: '録音開始', cls: 'log-entry ' });

        await ui.pressShortcut();
        await assertStatus(ui, '処理中...', 'processing');
        assert.deepEqual((await ui.calls('invoke', 'stop_recording'))[0].args, { userId: null });

        await ui.settle('invoke', 'stop_recording', stop.answer);
        await assertStatus(ui, ...stop.status);
        const log = await ui.log();
        assert.deepEqual(log[0], stop.entry, 'the newest entry is on top');
        assert.deepEqual(log[1], { text: '録音開始', cls: 'log-entry ' });
        assert.equal(await ui.page.$$eval('#log *', (nodes) => nodes.filter((n) => n.tagName !== 'DIV').length), 0);

        await ui.tick(stop.idleAfter - 1);
        await assertStatus(ui, ...stop.status);
        await ui.tick(1);
        await assertStatus(ui, '待機中', '');

        // The controller is idle again: the next press starts a recording.
        await ui.pressShortcut();
        assert.equal(await ui.callCount('invoke', 'start_recording'), 2);
      }));
  }

  it('says so when the result could only be left on the clipboard, below the result', () =>
    withMain({}, async (ui) => {
      await startRecording(ui);
      await ui.pressShortcut();
      await ui.settle('invoke', 'stop_recording', { ok: '今日は晴れです' });
      await ui.fire('paste-left-on-clipboard', { text: '今日は晴れです' });
      const texts = await ui.logTexts();
      assert.deepEqual(texts.slice(0, 2), ['クリップボードにコピーしました（Ctrl+V で貼り付け）', '結果: 今日は晴れです']);
      await assertStatus(ui, '完了', 'success');
    }));

  it('says what of the clipboard did not come back after a paste', () =>
    withMain({}, async (ui) => {
      await startRecording(ui);
      await ui.pressShortcut();
      await ui.settle('invoke', 'stop_recording', { ok: '今日は晴れです' });
      await ui.fire('paste-clipboard-not-restored', { missing: 'image/png (too large)' });
      const texts = await ui.logTexts();
      assert.equal(texts[0], 'クリップボードを元どおりに戻せませんでした: image/png (too large)');
    }));

  it('returns to idle 2 s after a failed start, and the next press starts again', () =>
    withMain({}, async (ui) => {
      await ui.pressShortcut();
      await ui.settle('invoke', 'start_recording', { err: 'オーディオストリームがまだ準備できていません' });
      await assertStatus(ui, 'エラー', 'error');
      assert.equal((await ui.logTexts())[0], 'エラー: オーディオストリームがまだ準備できていません');
      await ui.tick(1999);
      await assertStatus(ui, 'エラー', 'error');
      await ui.tick(1);
      await assertStatus(ui, '待機中', '');
      assert.equal(await ui.callCount('invoke', 'check_auto_stopped'), 0, 'no poll after a failed start');

      await ui.pressShortcut();
      assert.equal(await ui.callCount('invoke', 'start_recording'), 2);
      assert.equal(await ui.callCount('invoke', 'stop_recording'), 0);
    }));

  it('reads both lists at each start', () =>
    withMain({}, async (ui) => {
      const cases = [
        ['0', '2000', { autoStopDuration: 0, silenceThreshold: 2000 }],
        ['10', '500', { autoStopDuration: 10, silenceThreshold: 500 }],
        ['2', '1500', { autoStopDuration: 2, silenceThreshold: 1500 }],
      ];
      for (const [duration, threshold, args] of cases) {
        await ui.choose('auto-stop-duration', duration);
        await ui.choose('silence-threshold', threshold);
        await ui.pressShortcut();
        const starts = await ui.calls('invoke', 'start_recording');
        assert.deepEqual(starts.at(-1).args, args);
        await ui.settle('invoke', 'start_recording', { err: 'x' });
      }
    }));

  it('sends the signed-in user id with the stop, and null again after signing out', () =>
    withMain({}, async (ui) => {
      const stopWith = async () => {
        await startRecording(ui);
        await ui.pressShortcut();
        await ui.settle('invoke', 'stop_recording', { ok: 'x' });
        return (await ui.calls('invoke', 'stop_recording')).at(-1).args;
      };
      await ui.page.evaluate(() => {
        currentAccount = { user: { id: 'user-42', email: 'a@example.com' } };
      });
      assert.deepEqual(await stopWith(), { userId: 'user-42' });
      await ui.page.evaluate(() => {
        currentAccount = null;
      });
      assert.deepEqual(await stopWith(), { userId: null });
    }));
});

describe('the automatic stop', () => {
  it('never polls with the automatic stop set to 無効', () =>
    withMain({}, async (ui) => {
      await ui.choose('auto-stop-duration', '0');
      await startRecording(ui);
      await ui.tick(5000);
      assert.equal(await ui.callCount('invoke', 'check_auto_stopped'), 0);
      await assertStatus(ui, '録音中...', 'recording');
    }));

  it('polls every 500 ms without waiting for answers, and ignores false and failed answers', () =>
    withMain({}, async (ui) => {
      await startRecording(ui);
      await ui.tick(499);
      assert.equal(await ui.callCount('invoke', 'check_auto_stopped'), 0);
      await ui.tick(1);
      const polls = await ui.calls('invoke', 'check_auto_stopped');
      assert.equal(polls.length, 1);
      assert.deepEqual(polls[0].args, {});
      await ui.tick(1000);
      assert.equal(await ui.pendingCount('invoke', 'check_auto_stopped'), 3, 'ticks overlap slow answers');
      await ui.settle('invoke', 'check_auto_stopped', { ok: false });
      await ui.settle('invoke', 'check_auto_stopped', { err: 'boom' });
      await ui.settle('invoke', 'check_auto_stopped', { ok: false });
      await assertStatus(ui, '録音中...', 'recording');
      await ui.tick(500);
      assert.equal(await ui.callCount('invoke', 'check_auto_stopped'), 4, 'the poll goes on');
      assert.equal(await ui.callCount('invoke', 'stop_recording'), 0);
    }));

  it('sends exactly one stop for several true answers and stops polling', () =>
    withMain({}, async (ui) => {
      await startRecording(ui);
      await ui.tick(1500);
      assert.equal(await ui.pendingCount('invoke', 'check_auto_stopped'), 3);
      for (let i = 0; i < 3; i++) await ui.settle('invoke', 'check_auto_stopped', { ok: true });
      assert.equal(await ui.callCount('invoke', 'stop_recording'), 1);
      assert.deepEqual((await ui.calls('invoke', 'stop_recording'))[0].args, { userId: null });
      await assertStatus(ui, '処理中...', 'processing');

      await ui.tick(3000);
      assert.equal(await ui.callCount('invoke', 'check_auto_stopped'), 3, 'no poll after the automatic stop');

      await ui.settle('invoke', 'stop_recording', { ok: '自動停止しました' });
      await assertStatus(ui, '完了', 'success');
      assert.deepEqual(await ui.logTexts().then((t) => t.slice(0, 2)), ['結果: 自動停止しました', '録音開始']);
      await ui.tick(1000);
      await assertStatus(ui, '待機中', '');
    }));

  it('clears isRecording before its stop request, so a press meanwhile starts a new recording', () =>
    withMain({}, async (ui) => {
      await startRecording(ui);
      await ui.tick(500);
      await ui.settle('invoke', 'check_auto_stopped', { ok: true });
      assert.equal(await ui.pendingCount('invoke', 'stop_recording'), 1);

      await ui.pressShortcut();
      assert.equal(await ui.callCount('invoke', 'start_recording'), 2);
      assert.equal(await ui.callCount('invoke', 'stop_recording'), 1);
      await ui.settle('invoke', 'start_recording', { ok: '録音開始' });
      await assertStatus(ui, '録音中...', 'recording');

      // The earlier recording's text arrives while the new one runs.
      await ui.settle('invoke', 'stop_recording', { ok: '前の録音' });
      await assertStatus(ui, '完了', 'success');
      assert.equal((await ui.logTexts())[0], '結果: 前の録音');
    }));

  it('a shortcut stop ends the poll', () =>
    withMain({}, async (ui) => {
      await startRecording(ui);
      await ui.tick(500);
      await ui.pressShortcut();
      await ui.tick(3000);
      assert.equal(await ui.callCount('invoke', 'check_auto_stopped'), 1);
      await ui.settle('invoke', 'stop_recording', { ok: 'x' });
      // A late true answer now finds no recording and does nothing.
      await ui.settle('invoke', 'check_auto_stopped', { ok: true });
      assert.equal(await ui.callCount('invoke', 'stop_recording'), 1);
    }));
});

describe('presses that overlap pending requests', () => {
  it('a press while stopping sends a second stop; its error and the first result both show', () =>
    withMain({}, async (ui) => {
      await startRecording(ui);
      await ui.pressShortcut();
      await ui.pressShortcut();
      assert.equal(await ui.callCount('invoke', 'stop_recording'), 2);
      assert.equal(await ui.callCount('invoke', 'start_recording'), 1);

      await ui.settle('invoke', 'stop_recording', { ok: '最初の結果' });
      await ui.settle('invoke', 'stop_recording', { err: '録音していません' });
      await assertStatus(ui, 'エラー', 'error');
      assert.deepEqual((await ui.logTexts()).slice(0, 3), ['エラー: 録音していません', '結果: 最初の結果', '録音開始']);
    }));

  it('two presses while starting leave one poll, which the stop ends', () =>
    withMain({}, async (ui) => {
      await ui.pressShortcut();
      await ui.pressShortcut();
      assert.equal(await ui.callCount('invoke', 'start_recording'), 2);
      await ui.settle('invoke', 'start_recording', { ok: '録音開始' });
      await ui.settle('invoke', 'start_recording', { ok: '録音開始' });
      await assertStatus(ui, '録音中...', 'recording');

      await ui.tick(500);
      assert.equal(await ui.callCount('invoke', 'check_auto_stopped'), 1, 'one poll, not two');
      await ui.pressShortcut();
      await ui.tick(5000);
      assert.equal(await ui.callCount('invoke', 'check_auto_stopped'), 1, 'no poll left running');
    }));

  it('a press within a second of 完了 starts a recording that the pending return to idle does not hide', () =>
    withMain({}, async (ui) => {
      await startRecording(ui);
      await ui.pressShortcut();
      await ui.settle('invoke', 'stop_recording', { ok: 'ひとつめ' });
      await ui.tick(500);
      await startRecording(ui);
      await ui.tick(600);
      await assertStatus(ui, '録音中...', 'recording');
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
      await startRecording(ui);
      const recording = await looks();
      assert.equal(recording.mic, 'mic-button recording');
      assert.ok(recording.bars > 0);
      assert.equal(recording.dot, true);
      await ui.pressShortcut();
      assert.deepEqual(await looks(), { mic: 'mic-button processing', bars: 0, dot: false });
    }));
});
