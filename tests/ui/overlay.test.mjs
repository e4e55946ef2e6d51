// The hand-over between the main window and the overlay pill: the main page's
// side (showOverlay, restoreMainWindow, status mirroring) and the pill's page.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, OVERLAY_SIZE, dictationState } from './support/harness.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite.close();
});

const withMain = (options, fn) => suite.with('index.html', options, fn);
const withOverlay = (options, fn) => suite.with('overlay.html', options, fn);

// The hand-over calls after `mark`, in a compact form.
async function handOver(ui, mark) {
  return (await ui.callsSince(mark))
    .filter((c) => ['window', 'get', 'emit'].includes(c.kind))
    .map((c) => {
      if (c.kind === 'window') return `${c.name} ${c.label}`;
      if (c.kind === 'get') return `get ${c.name}`;
      return `emit ${c.name} ${JSON.stringify(c.payload)}`;
    });
}

async function minimise(ui) {
  await ui.fire('window-minimized');
  await ui.waitFor(() => window.__fake.calls.some((c) => c.kind === 'emit'), null, 'the first status emit');
}

describe('main page: minimise and restore', () => {
  it('minimising hides the main window, shows the overlay and sends the status', () =>
    withMain({}, async (ui) => {
      const mark = await ui.mark();
      await minimise(ui);
      assert.deepEqual(await handOver(ui, mark), [
        'get overlay',
        'hide main',
        'show overlay',
        'emit overlay-status {"text":"待機中","state":""}',
      ]);

      // A second report while the overlay is shown changes nothing.
      const again = await ui.mark();
      await ui.fire('window-minimized');
      assert.deepEqual(await handOver(ui, again), []);
    }));

  it('mirrors the recording status to the overlay until the main window is restored', () =>
    withMain({}, async (ui) => {
      await ui.startRecording();
      const mark = await ui.mark();
      await minimise(ui);
      await ui.stopRecording('テスト');
      await ui.tick(1000);
      await ui.dictation('idle');
      const emits = (await ui.callsSince(mark, 'emit')).map((c) => c.payload);
      assert.deepEqual(emits, [
        { text: '録音中...', state: 'recording' },
        { text: '処理中...', state: 'processing' },
        { text: '完了', state: 'success' },
        { text: '待機中', state: '' },
      ]);

      const restore = await ui.mark();
      await ui.fire('overlay-restore');
      await ui.settled();
      assert.deepEqual(await handOver(ui, restore), [
        'get overlay',
        'hide overlay',
        'show main',
        'unminimize main',
        'setFocus main',
      ]);

      // Restored: no more mirroring, and a second restore request does nothing.
      const after = await ui.mark();
      await ui.startRecording();
      await ui.fire('overlay-restore');
      assert.deepEqual(await handOver(ui, after), []);
      assert.equal((await ui.status()).text, '録音中...');

      // The next minimise hands over again.
      await minimise(ui);
      assert.equal((await handOver(ui, after)).at(-1), 'emit overlay-status {"text":"録音中...","state":"recording"}');
    }));

  it('a restore request before any minimise does nothing', () =>
    withMain({}, async (ui) => {
      const mark = await ui.mark();
      await ui.fire('overlay-restore');
      assert.deepEqual(await handOver(ui, mark), []);
    }));

  it('restores the main window even when hiding the overlay fails', () =>
    withMain({}, async (ui) => {
      await minimise(ui);
      await ui.setRule('window:hide', { err: 'no such window' });
      const mark = await ui.mark();
      await ui.fire('overlay-restore');
      await ui.settled();
      assert.deepEqual((await handOver(ui, mark)).slice(-3), ['show main', 'unminimize main', 'setFocus main']);
    }));

  it('ignores failed status emits', () =>
    withMain({ rules: { emit: { err: 'bus down' } } }, async (ui) => {
      await ui.fire('window-minimized');
      await ui.startRecording();
      assert.equal((await ui.status()).text, '録音中...');
      assert.equal((await ui.logTexts())[0], '録音開始');
    }));

  it('without an overlay window the main window is not hidden, and a later minimise tries again', () =>
    withMain({ windows: ['main'] }, async (ui) => {
      const mark = await ui.mark();
      await ui.fire('window-minimized');
      await ui.settled();
      assert.deepEqual(await handOver(ui, mark), ['get overlay']);
      await ui.fire('window-minimized');
      await ui.settled();
      assert.deepEqual(await handOver(ui, mark), ['get overlay', 'get overlay']);
    }));
});

describe('main page: the pill beside the main window (Wayland)', () => {
  it('shows the pill while another window has the keyboard, mirrors the status, hides it on return', () =>
    withMain({}, async (ui) => {
      const mark = await ui.mark();
      await ui.fire('window-deactivated');
      await ui.settled();
      // The main window stays where it is.
      assert.deepEqual(await handOver(ui, mark), [
        'get overlay',
        'show overlay',
        'emit overlay-status {"text":"待機中","state":""}',
      ]);
      const recording = await ui.mark();
      await ui.startRecording();
      assert.deepEqual(await handOver(ui, recording), [
        'emit overlay-status {"text":"準備中...","state":"processing"}',
        'emit overlay-status {"text":"録音中...","state":"recording"}',
      ]);

      const back = await ui.mark();
      await ui.fire('window-activated');
      await ui.settled();
      assert.deepEqual(await handOver(ui, back), ['get overlay', 'hide overlay']);
      // No more mirroring once the pill is hidden.
      const quiet = await ui.mark();
      await ui.stopRecording('テスト');
      assert.deepEqual(await handOver(ui, quiet), []);
    }));

  it('a quick leave and return ends with the pill hidden, and repeated reports change nothing', () =>
    withMain({}, async (ui) => {
      const mark = await ui.mark();
      await ui.fire('window-deactivated');
      await ui.fire('window-activated');
      await ui.fire('window-activated');
      await ui.settled();
      // Either nothing was shown at all, or the last word was a hide.
      const shown = (await handOver(ui, mark)).filter((c) => c === 'show overlay' || c === 'hide overlay');
      assert.ok(shown.length === 0 || shown.at(-1) === 'hide overlay', shown.join(', '));

      const twice = await ui.mark();
      await ui.fire('window-deactivated');
      await ui.fire('window-deactivated');
      await ui.settled();
      assert.deepEqual((await handOver(ui, twice)).filter((c) => c === 'show overlay'), ['show overlay']);
    }));

  it('a click on the pill brings the main window forward and hides the pill', () =>
    withMain({}, async (ui) => {
      await ui.fire('window-deactivated');
      await ui.settled();
      const mark = await ui.mark();
      await ui.fire('overlay-restore');
      await ui.settled();
      assert.deepEqual(await handOver(ui, mark), [
        'get overlay',
        'hide overlay',
        'show main',
        'unminimize main',
        'setFocus main',
      ]);
      // The activation that follows finds nothing to do.
      const after = await ui.mark();
      await ui.fire('window-activated');
      await ui.settled();
      assert.deepEqual(await handOver(ui, after), []);
    }));
});

describe('overlay page', () => {
  it('starts idle and mirrors each status it is sent', () =>
    withOverlay({}, async (ui) => {
      const pill = () =>
        ui.page.evaluate(() => ({
          label: document.getElementById('label').textContent,
          cls: document.getElementById('pill').getAttribute('class'),
        }));
      assert.deepEqual(await pill(), { label: '待機中', cls: 'overlay-pill' });
      const cases = [
        [{ text: '録音中...', state: 'recording' }, 'overlay-pill recording'],
        [{ text: '処理中...', state: 'processing' }, 'overlay-pill processing'],
        [{ text: '完了', state: 'success' }, 'overlay-pill success'],
        [{ text: 'エラー', state: 'error' }, 'overlay-pill error'],
        [{ text: '待機中', state: '' }, 'overlay-pill '],
        [{ text: '待機中' }, 'overlay-pill '],
        [{ text: '<b>x</b>', state: 'error' }, 'overlay-pill error'],
      ];
      for (const [payload, cls] of cases) {
        await ui.fire('overlay-status', payload);
        assert.deepEqual(await pill(), { label: payload.text, cls });
      }
      assert.equal(await ui.page.$$eval('#label *', (e) => e.length), 0);
    }));

  it('follows the dictation controller’s own state, whatever the main page does', () =>
    withOverlay({}, async (ui) => {
      const pill = () =>
        ui.page.evaluate(() => [document.getElementById('label').textContent, document.getElementById('pill').getAttribute('class')]);
      for (const [phase, shown] of [
        ['starting', ['準備中...', 'overlay-pill processing']],
        ['recording', ['録音中...', 'overlay-pill recording']],
        ['stopping', ['処理中...', 'overlay-pill processing']],
        ['result', ['完了', 'overlay-pill success']],
        ['idle', ['待機中', 'overlay-pill ']],
      ]) {
        await ui.dictation(phase, 'テスト');
        assert.deepEqual(await pill(), shown, phase);
      }
    }));

  it('shows the phrases heard so far in place of the status, their last words in view', () =>
    withOverlay({}, async (ui) => {
      const look = () =>
        ui.page.evaluate(() => {
          const live = document.getElementById('live');
          const box = live.getBoundingClientRect();
          const range = document.createRange();
          const text = document.getElementById('live-text').firstChild;
          let last = null;
          if (text) {
            range.setStart(text, text.length - 1);
            range.setEnd(text, text.length);
            last = range.getBoundingClientRect();
          }
          return {
            label: !document.getElementById('label').hidden,
            live: live.hidden ? null : live.textContent,
            cut: live.scrollWidth > live.clientWidth,
            // The text's last character lies inside the pill's box.
            endShown: last ? last.left >= box.left && last.right <= box.right + 0.5 : null,
            ellipsis: getComputedStyle(live).textOverflow,
          };
        });
      const long = '今日は晴れています。明日は雨が降るそうなので傘を持って出かけます。最後の言葉';
      const state = (phase, live) => ({ ...dictationState(phase), live });
      await ui.fire('dictation-state', state('recording', ''));
      assert.deepEqual(await look(), { label: true, live: null, cut: false, endShown: null, ellipsis: 'ellipsis' });
      await ui.fire('dictation-state', state('recording', '短い文。'));
      assert.deepEqual(await look(), { label: false, live: '短い文。', cut: false, endShown: true, ellipsis: 'ellipsis' });
      await ui.fire('dictation-state', state('recording', long));
      assert.deepEqual(await look(), { label: false, live: long, cut: true, endShown: true, ellipsis: 'ellipsis' });
      await ui.fire('dictation-state', state('stopping', long));
      assert.equal((await look()).live, long);
      await ui.fire('dictation-state', state('result', ''));
      assert.deepEqual(await look(), { label: true, live: null, cut: false, endShown: null, ellipsis: 'ellipsis' });
    }));

  it('in the recording state shows a blinking red dot and a red-tinted icon', () =>
    withOverlay({}, async (ui) => {
      await ui.fire('overlay-status', { text: '録音中...', state: 'recording' });
      const look = await ui.page.evaluate(() => ({
        dot: getComputedStyle(document.getElementById('dot')).backgroundColor,
        blink: getComputedStyle(document.getElementById('dot')).animationName,
        disc: getComputedStyle(document.querySelector('.overlay-icon')).backgroundColor,
        icon: getComputedStyle(document.querySelector('.overlay-icon')).color,
      }));
      assert.deepEqual(look, {
        dot: 'rgb(239, 68, 68)',
        blink: 'blink',
        disc: 'rgba(239, 68, 68, 0.15)',
        icon: 'rgb(248, 113, 113)',
      });
    }));

  const centre = { x: OVERLAY_SIZE.width / 2, y: OVERLAY_SIZE.height / 2 };
  const restores = (ui) => ui.callCount('emit', 'overlay-restore');
  const drags = (ui) => ui.callCount('window', 'startDragging');

  async function pressAndMove(ui, dx, dy) {
    await ui.page.mouse.move(centre.x, centre.y);
    await ui.page.mouse.down();
    await ui.page.mouse.move(centre.x + dx, centre.y + dy);
  }

  const moves = [
    { dx: 3, dy: 0, drag: false },
    { dx: 0, dy: -3, drag: false },
    { dx: -3, dy: 3, drag: false },
    { dx: 4, dy: 0, drag: true },
    { dx: 0, dy: 4, drag: true },
    { dx: -4, dy: -1, drag: true },
  ];
  for (const { dx, dy, drag } of moves) {
    it(`a press moved by (${dx}, ${dy}) ${drag ? 'starts a drag' : 'is a click that restores'}`, () =>
      withOverlay({}, async (ui) => {
        await pressAndMove(ui, dx, dy);
        await ui.page.mouse.up();
        await ui.settled();
        assert.equal(await drags(ui), drag ? 1 : 0);
        assert.equal(await restores(ui), drag ? 0 : 1);
        if (drag) {
          // The click that ended the drag only cleared dragMoved; the next one restores.
          assert.equal(await ui.page.evaluate(() => dragMoved), false);
          await ui.page.mouse.click(centre.x, centre.y);
          await ui.settled();
          assert.equal(await restores(ui), 1);
          assert.equal(await drags(ui), 1);
        }
      }));
  }

  it('the first click after a drag only clears dragMoved', () =>
    withOverlay({}, async (ui) => {
      // During a real drag the system takes the release; no click reaches the page.
      await pressAndMove(ui, 10, 0);
      await ui.page.evaluate(() => document.dispatchEvent(new MouseEvent('mouseup')));
      assert.equal(await ui.page.evaluate(() => dragMoved), true);
      await ui.page.evaluate(() => document.getElementById('pill').click());
      await ui.settled();
      assert.equal(await restores(ui), 0);
      assert.equal(await ui.page.evaluate(() => dragMoved), false);
      await ui.page.evaluate(() => document.getElementById('pill').click());
      await ui.settled();
      assert.equal(await restores(ui), 1);
    }));

  it('a right-click restores at once, also right after a drag, and leaves dragMoved', () =>
    withOverlay({}, async (ui) => {
      await ui.page.mouse.click(centre.x, centre.y, { button: 'right' });
      await ui.settled();
      assert.equal(await restores(ui), 1);

      await pressAndMove(ui, 6, 6);
      assert.equal(await drags(ui), 1);
      const menuPrevented = await ui.page.evaluate(() => {
        const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
        document.getElementById('pill').dispatchEvent(menu);
        return menu.defaultPrevented;
      });
      await ui.settled();
      assert.equal(menuPrevented, true);
      assert.equal(await restores(ui), 2);
      assert.equal(await ui.page.evaluate(() => dragMoved), true);
    }));

  it('a press with another button never drags', () =>
    withOverlay({}, async (ui) => {
      await ui.page.mouse.move(centre.x, centre.y);
      await ui.page.mouse.down({ button: 'middle' });
      await ui.page.mouse.move(centre.x + 20, centre.y);
      await ui.page.mouse.up({ button: 'middle' });
      assert.equal(await drags(ui), 0);
    }));

  it('ignores a failed drag request', () =>
    withOverlay({ rules: { 'window:startDragging': { err: 'no pointer grab' } } }, async (ui) => {
      await pressAndMove(ui, 8, 0);
      await ui.page.mouse.up();
      await ui.settled();
      assert.equal(await drags(ui), 1);
    }));
});
