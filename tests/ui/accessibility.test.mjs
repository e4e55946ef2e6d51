// The pages used without sight and without a mouse: the accessibility checker axe-core
// finds nothing critical or serious on any tab or on the pill, every control is
// reached by the Tab key and shows where the focus is, status changes reach a live
// region, and no control is left to the engine's light native look.
import fs from 'node:fs';
import path from 'node:path';
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './support/harness.mjs';
import { repoRoot } from './support/server.mjs';

const axeSource = fs.readFileSync(path.join(repoRoot, 'node_modules/axe-core/axe.min.js'), 'utf8');

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite.close();
});

const withMain = (options, fn) => suite.with('index.html', options, fn);

// The critical and serious findings of axe-core on what the page shows now, one
// line each. The checker is evaluated through the test channel, not loaded by the
// page, so the page's policy stays as strict as in the program. It waits on
// timers, and the page's clock only moves when the test advances it.
async function seriousViolations(ui) {
  await ui.page.evaluate(axeSource);
  await ui.page.evaluate(() => {
    window.__axeResult = null;
    axe.run(document, { resultTypes: ['violations'] }).then(
      (result) => (window.__axeResult = { violations: result.violations }),
      (error) => (window.__axeResult = { error: String(error) }),
    );
  });
  const deadline = Date.now() + 60000;
  let result = null;
  while (!result) {
    if (Date.now() > deadline) throw new Error('axe-core did not finish');
    await ui.page.clock.runFor(50);
    result = await ui.page.evaluate(() => window.__axeResult);
  }
  if (result.error) throw new Error('axe-core failed: ' + result.error);
  return result.violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .flatMap((v) => v.nodes.map((n) => `${v.impact} ${v.id} at ${n.target.join(' ')}: ${n.failureSummary}`));
}

// Each tab of the sidebar, whatever the panels hold, chosen as the user would.
async function tabNames(ui) {
  return ui.page.$$eval('.nav-btn', (buttons) => buttons.map((b) => b.dataset.tab));
}

// Transitions would leave colours half-way when the checker reads them.
async function withoutTransitions(ui) {
  await ui.page.evaluate(() => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync('* { transition: none !important; animation: none !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  });
}

describe('axe-core finds no critical or serious violation', () => {
  it('on any tab of the main page', () =>
    withMain({}, async (ui) => {
      await withoutTransitions(ui);
      await ui.page.evaluate(() => {
        addLogEntry('録音開始');
        addLogEntry('結果: こんにちは', true);
      });
      for (const tab of await tabNames(ui)) {
        await ui.page.click(`.nav-btn[data-tab="${tab}"]`);
        assert.deepEqual(await seriousViolations(ui), [], `tab ${tab}`);
      }
    }));

  it('in every status of the recording tab', () =>
    withMain({}, async (ui) => {
      await withoutTransitions(ui);
      for (const [text, state] of [
        ['準備中...', 'processing'],
        ['録音中...', 'recording'],
        ['処理中...', 'processing'],
        ['完了', 'success'],
        ['エラー', 'error'],
      ]) {
        await ui.page.evaluate(([t, s]) => setStatus(t, s), [text, state]);
        assert.deepEqual(await seriousViolations(ui), [], `status ${state}`);
      }
    }));

  it('on the account tab signed in and with a message', () =>
    withMain({}, async (ui) => {
      await withoutTransitions(ui);
      await ui.page.click('.nav-btn[data-tab="account"]');
      assert.deepEqual(await seriousViolations(ui), [], 'with the service message');
      await ui.page.evaluate(() => {
        document.getElementById('account-login-view').hidden = true;
        document.getElementById('account-user-view').hidden = false;
        document.getElementById('account-user-email').textContent = 'user@example.com';
      });
      assert.deepEqual(await seriousViolations(ui), [], 'signed in');
    }));

  it('on the pill in every status', () =>
    suite.with('overlay.html', {}, async (ui) => {
      await withoutTransitions(ui);
      assert.deepEqual(await seriousViolations(ui), [], 'idle');
      for (const [text, state] of [
        ['録音中...', 'recording'],
        ['処理中...', 'processing'],
        ['完了', 'success'],
        ['エラー', 'error'],
      ]) {
        await ui.fire('overlay-status', { text, state });
        assert.deepEqual(await seriousViolations(ui), [], `status ${state}`);
      }
    }));
});

// Every control the user can see: what the Tab key must reach.
function visibleControls() {
  const candidates = document.querySelectorAll(
    'button, input:not([type="hidden"]), select, textarea, a[href], [tabindex]:not([tabindex="-1"])',
  );
  return [...candidates]
    .filter((e) => !e.disabled && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden')
    .map(window.__a11y.describeElement);
}

function describeElement(e) {
  return e.id ? '#' + e.id : e.dataset.tab ? `.nav-btn[data-tab="${e.dataset.tab}"]` : e.outerHTML.slice(0, 60);
}

// Both helpers above run in the page; given as source through the test channel,
// since the page's policy refuses to compile text as code.
async function installHelpers(ui) {
  await ui.page.evaluate(
    `window.__a11y = { describeElement: ${describeElement}, visibleControls: ${visibleControls} };`,
  );
}

// Where Tab takes the focus, once round the page, and whether the focused control
// shows a ring (a focus outline, or a shadow standing in for one).
async function tabRound(ui) {
  await ui.page.evaluate(() => document.activeElement?.blur());
  const seen = [];
  for (let i = 0; i < 60; i++) {
    await ui.page.keyboard.press('Tab');
    const focused = await ui.page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      const style = getComputedStyle(e);
      const ring =
        (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1) || style.boxShadow !== 'none';
      return { name: window.__a11y.describeElement(e), ring };
    });
    if (!focused) continue;
    if (seen.length > 0 && focused.name === seen[0].name) break;
    seen.push(focused);
  }
  return seen;
}

describe('the keyboard', () => {
  it('reaches every control of each tab, each with a visible focus ring', () =>
    withMain({}, async (ui) => {
      await installHelpers(ui);
      for (const tab of await tabNames(ui)) {
        // The tab is chosen by keyboard too: Tab to its button, then Enter.
        await ui.page.evaluate(() => document.activeElement?.blur());
        let guard = 0;
        while ((await ui.page.evaluate(() => document.activeElement?.dataset?.tab)) !== tab) {
          await ui.page.keyboard.press('Tab');
          assert.ok(++guard < 40, `the button of tab ${tab} is not reached`);
        }
        await ui.page.keyboard.press('Enter');
        assert.equal(await ui.page.$eval('.tab-content.active', (p) => p.id), tab);
        assert.equal(await ui.page.getAttribute(`.nav-btn[data-tab="${tab}"]`, 'aria-current'), 'page');

        const controls = await ui.page.evaluate(() => window.__a11y.visibleControls());
        const round = await tabRound(ui);
        assert.deepEqual(round.map((f) => f.name).sort(), [...controls].sort(), `tab ${tab}`);
        assert.deepEqual(round.filter((f) => !f.ring).map((f) => f.name), [], `tab ${tab}: no focus ring`);
      }
    }));

  it('presses for a recording with the microphone button, which tells whether one is on', () =>
    withMain({}, async (ui) => {
      assert.equal(await ui.page.getAttribute('#mic-button', 'aria-label'), '録音開始/停止');
      await ui.page.focus('#mic-button');
      await ui.page.keyboard.press('Enter');
      await ui.waitFor(() => window.__fake.calls.filter((c) => c.name === 'dictation_press').length === 1);
      await ui.dictation('starting');
      await ui.dictation('recording');
      assert.equal(await ui.page.getAttribute('#mic-button', 'aria-pressed'), 'true');
      await ui.page.keyboard.press('Space');
      await ui.waitFor(() => window.__fake.calls.filter((c) => c.name === 'dictation_press').length === 2);
      await ui.dictation('stopping');
      await ui.dictation('result', 'こんにちは');
      assert.equal(await ui.page.getAttribute('#mic-button', 'aria-pressed'), 'false');
    }));

  it('changes the shortcut without a mouse: the focus stays on the field that shows the prompt', () =>
    withMain({}, async (ui) => {
      await ui.page.click('.nav-btn[data-tab="settings"]');
      await ui.page.focus('#change-shortcut');
      await ui.page.keyboard.press('Enter');
      assert.deepEqual(
        await ui.page.evaluate(() => [document.activeElement.id, document.activeElement.value]),
        ['shortcut-key', 'キーを押してください...'],
      );
      await ui.page.keyboard.press('Control+Alt+KeyK');
      await ui.waitFor(() => document.getElementById('shortcut-key').value === 'Ctrl+Alt+K');
      assert.deepEqual(await ui.page.evaluate(() => window.__fake.registered()), ['CommandOrControl+Alt+K']);
    }));
});

describe('status changes are announced', () => {
  // What a screen reader reads out of the page's one polite live region.
  const announced = (ui) =>
    ui.page.evaluate(() => {
      const regions = document.querySelectorAll('[role="status"], [aria-live="polite"], [aria-live="assertive"]');
      // A region with nothing in it reads nothing.
      return [...regions].map((r) => r.textContent.replace(/\s+/g, ' ').trim()).filter((text) => text);
    });

  it('through a live region on the main page, errors with their reason', () =>
    withMain({}, async (ui) => {
      assert.deepEqual(await announced(ui), ['待機中']);
      await ui.startRecording();
      assert.deepEqual(await announced(ui), ['録音中...']);
      await ui.dictation('stopping');
      assert.deepEqual(await announced(ui), ['処理中...']);
      await ui.dictation('result', 'こんにちは');
      assert.deepEqual(await announced(ui), ['完了']);
      await ui.dictation('idle');
      assert.deepEqual(await announced(ui), ['待機中']);

      await ui.dictation('error', 'オーディオストリームがまだ準備できていません');
      assert.deepEqual(await announced(ui), ['エラー オーディオストリームがまだ準備できていません']);
      // What the eye sees stays one word.
      assert.equal((await ui.status()).text, 'エラー');
      await ui.dictation('idle');
      assert.deepEqual(await announced(ui), ['待機中']);
    }));

  it('through a live region on the pill', () =>
    suite.with('overlay.html', {}, async (ui) => {
      await ui.fire('overlay-status', { text: '録音中...', state: 'recording' });
      assert.deepEqual(await announced(ui), ['録音中...']);
    }));
});

describe('controls are drawn in the page colours', () => {
  it('the lists and their options, with the page dark for whatever the engine draws', () =>
    withMain({}, async (ui) => {
      await withoutTransitions(ui);
      await ui.page.click('.nav-btn[data-tab="settings"]');
      const looks = await ui.page.evaluate(() => {
        const luminance = (colour) => {
          const [r, g, b, a = 1] = colour.match(/[\d.]+/g).map(Number);
          return a < 1 ? null : (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
        };
        const lists = [...document.querySelectorAll('select')];
        return {
          scheme: getComputedStyle(document.documentElement).colorScheme,
          lists: lists.length,
          drawnNatively: lists.filter((l) => getComputedStyle(l).appearance !== 'none').map((l) => l.id),
          light: [...lists, ...lists.flatMap((l) => [...l.options])]
            .filter((e) => {
              const style = getComputedStyle(e);
              const background = luminance(style.backgroundColor);
              return background === null || background > 0.25 || luminance(style.color) < 0.5;
            })
            .map((e) => e.id || e.parentElement.id + ' ' + e.value),
        };
      });
      assert.equal(looks.scheme, 'dark');
      assert.ok(looks.lists >= 2);
      assert.deepEqual(looks.drawnNatively, []);
      assert.deepEqual(looks.light, []);
    }));
});
