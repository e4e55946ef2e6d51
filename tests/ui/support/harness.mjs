// Opens the pages in headless Debian Chromium with the fake page interface and
// gives the tests a small vocabulary over it.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startUiServer } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fakeSource = fs.readFileSync(path.join(here, 'fake-voxtari.js'), 'utf8');

// Window sizes of the program's two windows (inner size, CSS pixels).
export const MAIN_SIZE = { width: 480, height: 520 };
export const OVERLAY_SIZE = { width: 180, height: 44 };

const CHROMIUM_ARGS = [
  '--no-sandbox', // the tests run as root
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The fake and its per-test setup come from the page's address: ?fake=<JSON> with
// rules, windows and label for the fake, storage to seed (once per run id, before
// the page's scripts) and run, an id unique to each opened page.
const INIT_SCRIPT = `${fakeSource}
(() => {
  const raw = new URLSearchParams(location.search).get('fake');
  if (!raw) return;
  const config = JSON.parse(raw);
  installFakeVoxtari(config);
  if (config.storage && sessionStorage.getItem('__seeded') !== String(config.run)) {
    for (const [key, value] of Object.entries(config.storage)) localStorage.setItem(key, value);
    sessionStorage.setItem('__seeded', String(config.run));
  }
})();`;

// One browser and one server per test file. Opening a browser page is the slow
// part on a busy machine, so consecutive tests share one page: each test clears
// local and session storage and loads its page afresh. Playwright gives the
// browser a new empty profile directory of its own.
// options.substitutions: build-setting tokens for the served pages ({ TOKEN: value }).
export async function startSuite(options = {}) {
  const server = await startUiServer(options.substitutions);
  const browser = await chromium.launch({
    executablePath: process.env.VOXTARI_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  let shared = null; // { context, page, errors }
  let run = 0;

  async function newTab(scale) {
    const context = await browser.newContext({ viewport: MAIN_SIZE, deviceScaleFactor: scale });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    // Whatever the pages' policy refuses fails the test like an uncaught error.
    page.on('console', (message) => {
      if (message.type() === 'error' && /Content Security Policy/.test(message.text()))
        errors.push(new Error(message.text()));
    });
    await page.addInitScript({ content: INIT_SCRIPT });
    // Timers only fire when a test advances the clock (tick), never on their own.
    await page.clock.install({ time: Date.parse('2025-03-01T09:00:00Z') });
    await page.clock.pauseAt(Date.parse('2025-03-01T09:00:01Z'));
    return { context, page, errors };
  }

  // options: rules, windows, label, history (for the fake); storage (local-storage items
  // seeded before the page's scripts); viewport; scale (device pixel ratio, which
  // needs a tab of its own).
  async function open(pageName, options = {}) {
    const isOverlay = pageName === 'overlay.html';
    let tab;
    if (options.scale) {
      tab = { ...(await newTab(options.scale)), own: true };
    } else {
      if (!shared) shared = await newTab(1);
      tab = shared;
      if (tab.page.url().startsWith('http')) {
        await tab.page.evaluate(() => {
          localStorage.clear();
          sessionStorage.clear();
        });
      }
      tab.errors.length = 0;
    }
    await tab.page.setViewportSize(options.viewport || (isOverlay ? OVERLAY_SIZE : MAIN_SIZE));
    const config = {
      rules: options.rules || {},
      windows: options.windows,
      label: options.label || (isOverlay ? 'overlay' : 'main'),
      storage: options.storage || null,
      history: options.history,
      run: ++run,
    };
    const ui = new UiPage(tab, isOverlay);
    await tab.page.goto(server.url(pageName) + '?fake=' + encodeURIComponent(JSON.stringify(config)));
    await ui.ready();
    return ui;
  }

  return {
    server,
    browser,
    open,
    // Runs fn with a freshly loaded page. After a failure the shared tab is
    // dropped, so that nothing left behind can disturb the next test.
    async with(pageName, options, fn) {
      const ui = await open(pageName, options);
      try {
        await fn(ui);
      } catch (error) {
        await ui.context.close();
        if (ui.tab === shared) shared = null;
        throw error;
      }
      await ui.close();
    },
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

export class UiPage {
  constructor(tab, isOverlay) {
    this.tab = tab;
    this.page = tab.page;
    this.context = tab.context;
    this.errors = tab.errors;
    this.isOverlay = isOverlay;
  }

  // The page has finished its start-up: its last step is the listener it installs.
  async ready() {
    const last = this.isOverlay ? 'overlay-status' : 'window-minimized';
    await this.waitFor(
      (name) => window.__fake.calls.some((c) => c.kind === 'listen' && c.name === name),
      last,
    );
  }

  async reload() {
    await this.page.reload();
    await this.ready();
  }

  // Ends the test's use of the page; an uncaught error in the page's scripts
  // fails the test. A shared tab stays open for the next test.
  async close() {
    if (this.tab.own) await this.context.close();
    if (this.errors.length > 0) throw this.errors[0];
  }

  // The calls recorded after the first `mark` of them, for actions after start-up.
  async callsSince(mark, kind, name) {
    return (await this.calls()).slice(mark).filter((c) => (!kind || c.kind === kind) && (!name || c.name === name));
  }

  async mark() {
    return (await this.calls()).length;
  }

  // Polls fn in the page until it returns a truthy value (5 s at most).
  async waitFor(fn, arg, what = String(fn)) {
    const deadline = Date.now() + 5000;
    for (;;) {
      const value = await this.page.evaluate(fn, arg);
      if (value) return value;
      if (Date.now() > deadline) throw new Error('timed out waiting for: ' + what);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  // Every recorded call, or those of one kind (and name).
  async calls(kind, name) {
    return this.page.evaluate(
      ([k, n]) =>
        window.__fake.calls.filter((c) => (!k || c.kind === k) && (!n || c.name === n)),
      [kind, name],
    );
  }

  async callCount(kind, name) {
    return (await this.calls(kind, name)).length;
  }

  async setRule(key, rule) {
    await this.page.evaluate(([k, r]) => window.__fake.setRule(k, r), [key, rule]);
  }

  // Waits until a call of that kind and name is waiting, then answers it.
  async settle(kind, name, outcome) {
    await this.waitFor(
      ([k, n]) => window.__fake.pendingCount(k, n) > 0,
      [kind, name],
      `a waiting ${kind} ${name}`,
    );
    await this.page.evaluate(([k, n, o]) => window.__fake.settle(k, n, o), [kind, name, outcome]);
    await this.settled();
  }

  // Lets the page's promise continuations run.
  async settled() {
    await this.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  }

  async pendingCount(kind, name) {
    return this.page.evaluate(([k, n]) => window.__fake.pendingCount(k, n), [kind, name]);
  }

  // A press of the registered global shortcut.
  async pressShortcut() {
    const pressed = await this.page.evaluate(() => window.__fake.press());
    if (!pressed) throw new Error('no global shortcut is registered');
    await this.settled();
  }

  // The keys of the registered global shortcut coming up.
  async releaseShortcut() {
    const released = await this.page.evaluate(() => window.__fake.release());
    if (!released) throw new Error('no global shortcut is registered');
    await this.settled();
  }

  // The back end's controller telling the page of a change, as it words it:
  // idle, starting, recording, stopping, result (text) or error (reason).
  async dictation(phase, text = '') {
    await this.fire('dictation-state', dictationState(phase, text));
  }

  // A press that the controller answers with a recording begun.
  async startRecording() {
    await this.pressShortcut();
    await this.dictation('starting');
    await this.dictation('recording');
  }

  // A press that the controller answers with the stop's text (or error).
  async stopRecording(text = '', phase = 'result') {
    await this.pressShortcut();
    await this.dictation('stopping');
    await this.dictation(phase, text);
  }

  async fire(name, payload = null) {
    await this.page.evaluate(([n, p]) => window.__fake.fire(n, p), [name, payload]);
    await this.settled();
  }

  // Advances the page's clock, firing due timers.
  async tick(ms) {
    await this.page.clock.runFor(ms);
    await this.settled();
  }

  async status() {
    return this.page.evaluate(() => {
      const indicator = document.getElementById('status');
      return { text: indicator.querySelector('.text').textContent, cls: indicator.getAttribute('class') };
    });
  }

  // Log entries top to bottom, as { text, cls }.
  async log() {
    return this.page.$$eval('#log > div', (entries) =>
      entries.map((e) => ({ text: e.textContent, cls: e.getAttribute('class') })),
    );
  }

  async logTexts() {
    return (await this.log()).map((e) => e.text);
  }

  // Picks a value in one of the settings lists, as the user would.
  async choose(listId, value) {
    await this.page.click('.nav-btn[data-tab="settings"]');
    await this.page.selectOption('#' + listId, value);
  }

  async text(selector) {
    return this.page.textContent(selector);
  }
}

// The controller's state at each phase, with the line it adds to the history.
export function dictationState(phase, text = '') {
  const states = {
    idle: { status: '待機中', state: '' },
    starting: { status: '準備中...', state: 'processing' },
    recording: { status: '録音中...', state: 'recording', line: { text: '録音開始', result: false } },
    stopping: { status: '処理中...', state: 'processing' },
    result: { status: '完了', state: 'success', line: { text: '結果: ' + text, result: true }, textArrived: true },
    error: { status: 'エラー', state: 'error', detail: text, line: { text: 'エラー: ' + text, result: false } },
  };
  if (!(phase in states)) throw new Error('no such phase: ' + phase);
  return { detail: '', line: null, textArrived: false, ...states[phase] };
}
