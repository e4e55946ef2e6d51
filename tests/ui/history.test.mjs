// The history tab: the session's lines as before, and below them the dictations
// kept on disk (the fake's in-page store), loaded page by page as the list is
// scrolled, searched, copied, deleted, and kept for the chosen time.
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

const BASE_TIME = Date.parse('2025-02-28T09:00:00Z');
function entries(count, textOf = (i) => `エントリー${i}`) {
  return Array.from({ length: count }, (_, k) => {
    const i = k + 1;
    return { id: i, text: textOf(i), time: BASE_TIME + i * 60000, audioSeconds: 2 + i / 4, service: 'OpenAI', pasted: i % 2 === 0 };
  });
}
const JAPANESE = [
  { id: 1, text: '今日はとても良い天気ですね。', time: BASE_TIME, audioSeconds: 3.24, service: 'OpenAI', pasted: true },
  { id: 2, text: '明日の会議は十時からです。', time: BASE_TIME + 60000, audioSeconds: 4, service: 'Voxtari', pasted: false },
  { id: 3, text: '<b>太字</b>にはならない天気の話', time: BASE_TIME + 120000, audioSeconds: 1.5, service: 'OpenAI', pasted: true },
];

async function openHistory(ui) {
  await ui.page.click('.nav-btn[data-tab="history"]');
  await ui.settled();
}

const shownTexts = (ui) => ui.page.$$eval('#history-list .history-text', (texts) => texts.map((t) => t.textContent));
const notice = (ui) => ui.text('#history-notice');
const listCalls = async (ui) => (await ui.calls('invoke', 'list_history')).map((c) => c.args);

async function waitForCount(ui, count) {
  await ui.waitFor((n) => document.querySelectorAll('#history-list .history-entry').length === n, count, `${count} entries`);
}

async function scrollListToEnd(ui) {
  await ui.page.$eval('#history-list', (list) => {
    list.scrollTop = list.scrollHeight;
  });
}

describe('the stored history', () => {
  it('is asked for when the tab is first shown and lists newest first, as plain text', () =>
    withMain({ history: { entries: JAPANESE } }, async (ui) => {
      assert.equal(await ui.callCount('invoke', 'list_history'), 0, 'nothing is read before the tab is shown');
      await openHistory(ui);
      await waitForCount(ui, 3);
      assert.deepEqual(await shownTexts(ui), [
        '<b>太字</b>にはならない天気の話',
        '明日の会議は十時からです。',
        '今日はとても良い天気ですね。',
      ]);
      assert.equal(await ui.page.$$eval('#history-list b', (b) => b.length), 0);
      const metas = await ui.page.$$eval('#history-list .history-meta', (m) => m.map((e) => e.textContent));
      assert.match(metas[1], /· 4\.0秒 · Voxtari · 未貼り付け$/);
      assert.match(metas[2], /· 3\.2秒 · OpenAI · 貼り付け済み$/);
      assert.deepEqual(await listCalls(ui), [{ search: '', beforeId: null, limit: 30 }]);
      assert.equal(await ui.page.inputValue('#history-retention'), 'forever');
      // The session's lines stay where they were.
      assert.ok((await ui.logTexts()).includes('Voxtari 起動完了'));
      // Showing the tab again does not read the list again.
      await ui.page.click('.nav-btn[data-tab="settings"]');
      await openHistory(ui);
      assert.equal(await ui.callCount('invoke', 'list_history'), 1);
    }));

  it('loads older entries as the list is scrolled to its end, and stops at the oldest', () =>
    withMain({ history: { entries: entries(75) } }, async (ui) => {
      await openHistory(ui);
      await waitForCount(ui, 30);
      await scrollListToEnd(ui);
      await waitForCount(ui, 60);
      await scrollListToEnd(ui);
      await waitForCount(ui, 75);
      await scrollListToEnd(ui);
      await ui.settled();
      const texts = await shownTexts(ui);
      assert.equal(texts[0], 'エントリー75');
      assert.equal(texts[74], 'エントリー1');
      assert.equal(new Set(texts).size, 75, 'no entry twice');
      assert.deepEqual(
        (await listCalls(ui)).map((a) => a.beforeId),
        [null, 46, 16],
      );
    }));

  it('searches Japanese text after the typing pauses, and says when nothing matches', () =>
    withMain({ history: { entries: JAPANESE } }, async (ui) => {
      await openHistory(ui);
      await waitForCount(ui, 3);
      await ui.page.fill('#history-search', '天');
      await ui.tick(100);
      await ui.page.fill('#history-search', '天気');
      await ui.tick(300);
      await waitForCount(ui, 2);
      assert.deepEqual(await shownTexts(ui), ['<b>太字</b>にはならない天気の話', '今日はとても良い天気ですね。']);
      assert.deepEqual((await listCalls(ui)).map((a) => a.search), ['', '天気'], 'one request for the pause');

      await ui.page.fill('#history-search', '雪');
      await ui.tick(300);
      await waitForCount(ui, 0);
      assert.equal(await notice(ui), '一致する履歴はありません');

      await ui.page.fill('#history-search', '');
      await ui.tick(300);
      await waitForCount(ui, 3);
      assert.equal(await notice(ui), '');
    }));

  it('copies an entry with one click and says so, or says why not', () =>
    withMain({ history: { entries: JAPANESE } }, async (ui) => {
      await openHistory(ui);
      await waitForCount(ui, 3);
      await ui.page.click('#history-list .history-entry[data-id="2"] .history-copy');
      await ui.waitFor(() => document.getElementById('history-notice').textContent !== '');
      assert.equal(await notice(ui), 'クリップボードにコピーしました');
      assert.deepEqual(await ui.page.evaluate(() => window.__fake.history.copied), ['明日の会議は十時からです。']);
      assert.deepEqual((await ui.calls('invoke', 'copy_history_entry')).map((c) => c.args), [{ id: 2 }]);

      await ui.setRule('invoke:copy_history_entry', { err: 'the clipboard cannot be set on this desktop' });
      await ui.page.click('#history-list .history-entry[data-id="1"] .history-copy');
      await ui.waitFor(() => /^コピーできませんでした/.test(document.getElementById('history-notice').textContent));
      assert.equal(await notice(ui), 'コピーできませんでした: the clipboard cannot be set on this desktop');
    }));

  it('deletes one entry, and all of them only on a second press', () =>
    withMain({ history: { entries: JAPANESE } }, async (ui) => {
      await openHistory(ui);
      await waitForCount(ui, 3);
      await ui.page.click('#history-list .history-entry[data-id="2"] .history-delete');
      await waitForCount(ui, 2);
      assert.deepEqual(await shownTexts(ui), ['<b>太字</b>にはならない天気の話', '今日はとても良い天気ですね。']);
      assert.deepEqual((await ui.calls('invoke', 'delete_history_entry')).map((c) => c.args), [{ id: 2 }]);
      assert.equal(await notice(ui), '削除しました');

      await ui.page.click('#history-delete-all');
      await ui.settled();
      assert.equal(await ui.callCount('invoke', 'delete_all_history'), 0, 'the first press only asks');
      assert.equal(await ui.text('#history-delete-all'), 'もう一度押すと全件削除');
      // Leaving the button takes the question back.
      await ui.page.focus('#history-search');
      assert.equal(await ui.text('#history-delete-all'), 'すべて削除');
      await ui.page.click('#history-delete-all');
      await ui.page.click('#history-delete-all');
      await waitForCount(ui, 0);
      assert.equal(await ui.callCount('invoke', 'delete_all_history'), 1);
      assert.equal(await notice(ui), '保存された履歴はありません');
      assert.deepEqual(await ui.page.evaluate(() => window.__fake.history.entries), []);
    }));

  it('shows the kept retention and applies a new one, or goes back to the old on failure', () =>
    withMain({ history: { entries: JAPANESE, retention: '30days' } }, async (ui) => {
      await openHistory(ui);
      await waitForCount(ui, 3);
      await ui.waitFor(() => document.getElementById('history-retention').value === '30days');

      await ui.setRule('invoke:set_history_retention', { err: '履歴を保存できません: disk I/O error' });
      await ui.page.selectOption('#history-retention', 'forever');
      await ui.waitFor(() => document.getElementById('history-notice').textContent !== '');
      assert.equal(await ui.page.inputValue('#history-retention'), '30days');
      assert.equal(await notice(ui), '保存期間を変更できませんでした: 履歴を保存できません: disk I/O error');

      await ui.page.evaluate(() => window.__fake.setRule('invoke:set_history_retention', undefined));
      await ui.page.selectOption('#history-retention', 'none');
      await waitForCount(ui, 0);
      assert.deepEqual((await ui.calls('invoke', 'set_history_retention')).map((c) => c.args.retention), ['forever', 'none']);
      assert.equal(await notice(ui), '保存された履歴はありません');
    }));

  it('says why when the history is off, and the session lines still work', () =>
    withMain({ rules: { 'invoke:list_history': { err: '履歴を保存できません: /data/voxtari: Not a directory' } } }, async (ui) => {
      await openHistory(ui);
      await ui.waitFor(() => document.getElementById('history-notice').textContent !== '');
      assert.equal(await notice(ui), '履歴を保存できません: /data/voxtari: Not a directory');
      assert.ok((await ui.logTexts()).includes('Voxtari 起動完了'));
    }));

  it('puts a new dictation on top once the tab has been shown', () =>
    withMain({ history: { entries: JAPANESE } }, async (ui) => {
      await openHistory(ui);
      await waitForCount(ui, 3);
      await ui.startRecording();
      await ui.pressShortcut();
      await ui.dictation('stopping');
      await ui.page.evaluate(() =>
        window.__fake.history.entries.push({ id: 4, text: '新しい文です。', time: Date.now(), audioSeconds: 1, service: 'OpenAI', pasted: false }),
      );
      await ui.dictation('result', '新しい文です。');
      await waitForCount(ui, 4);
      assert.equal((await shownTexts(ui))[0], '新しい文です。');
      assert.ok((await ui.logTexts()).includes('結果: 新しい文です。'));
    }));
});

describe('keyboard and names', () => {
  it('gives every control of the tab a name and a visible focus', () =>
    withMain({ history: { entries: JAPANESE } }, async (ui) => {
      await openHistory(ui);
      await waitForCount(ui, 3);
      const unnamed = await ui.page.$$eval('#history input, #history select, #history button', (controls) =>
        controls.filter((c) => !(c.getAttribute('aria-label') || c.textContent.trim())).map((c) => c.outerHTML),
      );
      assert.deepEqual(unnamed, []);
      const copyNames = await ui.page.$$eval('#history-list .history-copy', (b) => b.map((e) => e.getAttribute('aria-label')));
      assert.deepEqual(copyNames, ['この履歴をコピー', 'この履歴をコピー', 'この履歴をコピー']);

      await ui.page.focus('#history-search');
      const focusOrder = [];
      for (let i = 0; i < 4; i++) {
        await ui.page.keyboard.press('Tab');
        focusOrder.push(
          await ui.page.evaluate(() => {
            const el = document.activeElement;
            const style = getComputedStyle(el);
            return { id: el.id || el.className, outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
          }),
        );
      }
      assert.deepEqual(focusOrder, [
        { id: 'history-retention', outline: true },
        { id: 'history-delete-all', outline: true },
        { id: 'history-button history-copy', outline: true },
        { id: 'history-button history-delete', outline: true },
      ]);
      // Enter on the focused copy button copies the newest entry.
      await ui.page.keyboard.press('Shift+Tab');
      await ui.page.keyboard.press('Enter');
      await ui.waitFor(() => document.getElementById('history-notice').textContent !== '');
      assert.deepEqual(await ui.page.evaluate(() => window.__fake.history.copied), ['<b>太字</b>にはならない天気の話']);
    }));
});
