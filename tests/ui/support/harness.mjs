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

// One browser and one server per test file; each page gets a fresh context, so
// local storage starts empty unless a test seeds it. Playwright gives the browser
// a new empty profile directory of its own.
export async function startSuite() {
  const server = await startUiServer();
  const browser = await chromium.launch({
    executablePath: process.env.VOXTARI_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return {
    server,
    browser,
    open: (page, options) => openPage(browser, server, page, options),
    // Runs fn with a freshly opened page and closes it whatever happens.
    async with(pageName, options, fn) {
      const ui = await openPage(browser, server, pageName, options);
      try {
        await fn(ui);
      } catch (error) {
        await ui.context.close();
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

// options: rules, windows, label (for the fake); storage (local-storage items seeded
// once per context, before the page's scripts); viewport; scale (device pixel ratio).
async function openPage(browser, server, pageName, options = {}) {
  const isOverlay = pageName === 'overlay.html';
  const context = await browser.newContext({
    viewport: options.viewport || (isOverlay ? OVERLAY_SIZE : MAIN_SIZE),
    deviceScaleFactor: options.scale || 1,
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  const config = {
    rules: options.rules || {},
    windows: options.windows,
    label: options.label || (isOverlay ? 'overlay' : 'main'),
  };
  const seed = JSON.stringify(options.storage || null);
  await page.addInitScript({
    content:
      `${fakeSource}\ninstallFakeVoxtari(${JSON.stringify(config)});\n` +
      `(() => { const seed = ${seed};\n` +
      `  if (seed && !sessionStorage.getItem('__seeded')) {\n` +
      `    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);\n` +
      `    sessionStorage.setItem('__seeded', '1');\n` +
      `  } })();`,
  });
  // Timers only fire when a test advances the clock (tick), never on their own.
  await page.clock.install({ time: Date.parse('2025-03-01T09:00:00Z') });
  await page.clock.pauseAt(Date.parse('2025-03-01T09:00:01Z'));
  const ui = new UiPage(page, context, errors, isOverlay);
  await page.goto(server.url(pageName));
  await ui.ready();
  return ui;
}

export class UiPage {
  constructor(page, context, errors, isOverlay) {
    this.page = page;
    this.context = context;
    this.errors = errors;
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

  // Closes the page; an uncaught error in the page's scripts fails the test.
  async close() {
    await this.context.close();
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
