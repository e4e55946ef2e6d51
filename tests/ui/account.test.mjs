// The account panel with the real supabase-js against the loopback account service:
// the form's checks, sign-up, sign-in, usage, sign-out, the stored sign-in, the
// user id handed to the dictation's controller and the dashboard link.
import { describe, it, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startAccountService } from '../fakes/account_service.mjs';
import { startSuite } from './support/harness.mjs';

// The browser inherits the time zone. The page's clock stands at
// 2025-03-01T09:00:01Z, which is still February in Honolulu: the month filter
// must come from the local date, not from the UTC one.
process.env.TZ = 'Pacific/Honolulu';
const MONTH = '2025-02-01';
const WEB_HOST = 'https://web.voxtari.test';

const CONFIRMATION = '確認メールを送信しました。メールのリンクをクリックしてください。';
const RED = 'rgb(248, 113, 113)';
const GREEN = 'rgb(35, 165, 90)';

let service;
let suite;
before(async () => {
  service = await startAccountService();
  suite = await startSuite({
    substitutions: {
      '@VOXTARI_SUPABASE_URL@': service.url,
      '@VOXTARI_SUPABASE_ANON_KEY@': service.anonKey,
      '@VOXTARI_WEB_HOST@': WEB_HOST + '/', // a trailing slash does not double the dashboard's
    },
  });
});
after(async () => {
  await suite?.close();
  await service?.close();
});
beforeEach(() => service.reset());

// Opens the main page on the account tab, with console lines collected.
const withAccount = (fn) =>
  suite.with('index.html', {}, async (ui) => {
    const consoleLines = [];
    const onConsole = (message) => consoleLines.push(message.text());
    ui.page.on('console', onConsole);
    try {
      await ui.page.click('.nav-btn[data-tab="account"]');
      await fn(ui, consoleLines);
    } finally {
      ui.page.off('console', onConsole);
    }
  });

async function submit(ui, email, password) {
  await ui.page.fill('#account-email', email);
  await ui.page.fill('#account-password', password);
  await ui.page.click('#auth-submit-btn');
}

async function message(ui) {
  return ui.page.$eval('#account-error', (area) => ({
    text: area.textContent,
    cls: area.className,
    color: getComputedStyle(area).color,
    shown: getComputedStyle(area).display !== 'none',
  }));
}

async function waitForMessage(ui, text) {
  await ui.waitFor((t) => document.getElementById('account-error').textContent === t, text, `message "${text}"`);
  return message(ui);
}

// Which view shows, and what the user view holds.
async function panel(ui) {
  return ui.page.evaluate(() => ({
    login: !document.getElementById('account-login-view').hidden,
    user: !document.getElementById('account-user-view').hidden,
    email: document.getElementById('account-user-email').textContent,
    count: document.getElementById('account-recording-count').textContent,
    time: document.getElementById('account-total-seconds').textContent,
    userId: currentAccount?.user?.id ?? null,
  }));
}

async function modeTexts(ui) {
  return ui.page.evaluate(() => [
    document.querySelector('#account-login-view .auth-title').textContent,
    document.getElementById('auth-submit-btn').textContent,
    document.getElementById('account-toggle-mode').textContent,
  ]);
}

const SIGN_IN_TEXTS = ['ログイン', 'ログイン', 'アカウント作成'];
const SIGN_UP_TEXTS = ['アカウント作成', 'アカウント作成', 'ログインに戻る'];

// Waits until the user view shows its usage (or "-" for both after a failure).
async function waitForUsage(ui) {
  await ui.waitFor(
    () => {
      const count = document.getElementById('account-recording-count').textContent;
      return !document.getElementById('account-user-view').hidden && count !== '-';
    },
    undefined,
    'usage values',
  );
  return panel(ui);
}

// Signs in through the form; waits for the usage unless its read is to fail.
async function signIn(ui, { email = 'hana@example.jp', password = 'sakura6', usageFails = false } = {}) {
  if (!service.userId(email)) service.addUser({ email, password });
  await submit(ui, email, password);
  if (!usageFails) return waitForUsage(ui);
  await ui.waitFor(() => !document.getElementById('account-user-view').hidden);
  return panel(ui);
}

// The arguments of the page's latest hand-over of the signed-in user to the
// dictation's controller, whose stops send it.
async function handedOverUser(ui) {
  await ui.settled();
  return (await ui.calls('invoke', 'dictation_user')).at(-1).args;
}

describe('the form checks before any request', () => {
  it('refuses five password characters and sends six', () =>
    withAccount(async (ui) => {
      await submit(ui, 'hana@example.jp', '12345');
      assert.deepEqual(await message(ui), {
        text: 'パスワードは6文字以上にしてください',
        cls: 'error-message show',
        color: RED,
        shown: true,
      });
      assert.equal(service.requests().length, 0);

      await submit(ui, 'hana@example.jp', '123456');
      const shown = await waitForMessage(ui, 'Invalid login credentials');
      assert.equal(shown.cls, 'error-message show');
      assert.deepEqual(
        service.requests('password').map((r) => r.body.password),
        ['123456'],
      );
      assert.equal((await panel(ui)).login, true);
    }));

  it('leaves an empty field to the web view, and refuses one that gets past it', () =>
    withAccount(async (ui) => {
      await ui.page.fill('#account-email', 'hana@example.jp');
      await ui.page.click('#auth-submit-btn');
      assert.equal(await ui.page.$eval('#account-password', (f) => f.validity.valueMissing), true);
      assert.equal((await message(ui)).shown, false);

      await ui.page.$eval('#account-auth-form', (form) =>
        form.dispatchEvent(new Event('submit', { cancelable: true })),
      );
      assert.deepEqual(await message(ui), {
        text: 'メールアドレスとパスワードを入力してください',
        cls: 'error-message show',
        color: RED,
        shown: true,
      });
      assert.equal(service.requests().length, 0);
    }));
});

describe('sign-up', () => {
  it('asks for the confirmation in green, stays in sign-up mode, then shows a failed sign-in in red', () =>
    withAccount(async (ui) => {
      await ui.page.click('#account-toggle-mode');
      await submit(ui, 'new@example.jp', 'newpass1');
      assert.deepEqual(await waitForMessage(ui, CONFIRMATION), {
        text: CONFIRMATION,
        cls: 'error-message show success',
        color: GREEN,
        shown: true,
      });
      assert.equal((await ui.logTexts())[0], '✓ 確認メールを送信しました');
      assert.deepEqual(await modeTexts(ui), SIGN_UP_TEXTS);
      assert.deepEqual(
        [await ui.page.inputValue('#account-email'), await ui.page.inputValue('#account-password')],
        ['new@example.jp', 'newpass1'],
      );
      assert.deepEqual(service.requests('signup')[0].body, {
        email: 'new@example.jp',
        password: 'newpass1',
        data: {},
        gotrue_meta_security: {},
        code_challenge: null,
        code_challenge_method: null,
      });
      assert.equal((await panel(ui)).userId, null);

      await ui.page.click('#account-toggle-mode');
      await ui.page.click('#auth-submit-btn');
      assert.deepEqual(await waitForMessage(ui, 'Email not confirmed'), {
        text: 'Email not confirmed',
        cls: 'error-message show',
        color: RED,
        shown: true,
      });
      assert.deepEqual(await panel(ui), {
        login: true,
        user: false,
        email: '',
        count: '-',
        time: '-',
        userId: null,
      });
    }));

  it('signs in at once when the service needs no confirmation', () =>
    withAccount(async (ui) => {
      service.confirmEmail = false;
      await ui.page.click('#account-toggle-mode');
      await submit(ui, 'quick@example.jp', 'quick123');
      const shown = await waitForUsage(ui);
      assert.deepEqual(shown, {
        login: false,
        user: true,
        email: 'quick@example.jp',
        count: '0回',
        time: '0分0秒',
        userId: service.userId('quick@example.jp'),
      });
      assert.equal((await ui.logTexts())[0], '✓ アカウントを作成しました');
    }));

  it('shows a refused sign-up with the service message', () =>
    withAccount(async (ui) => {
      service.addUser({ email: 'taken@example.jp', password: 'whatever1' });
      await ui.page.click('#account-toggle-mode');
      await submit(ui, 'taken@example.jp', 'another1');
      assert.equal((await waitForMessage(ui, 'User already registered')).cls, 'error-message show');
      assert.equal((await panel(ui)).userId, null);
    }));
});

describe('sign-in and usage', () => {
  const usages = [
    { name: 'no row for the month', row: null, count: '0回', time: '0分0秒' },
    { name: '3 recordings in 59.9 s', row: { recording_count: 3, total_seconds: 59.9 }, count: '3回', time: '0分59秒' },
    { name: '125.7 s', row: { recording_count: 12, total_seconds: 125.7 }, count: '12回', time: '2分5秒' },
    {
      name: 'a server error',
      rule: { status: 500, body: { code: 'XX000', message: 'internal error', details: null, hint: null } },
      count: '-',
      time: '-',
      console: true,
    },
  ];
  for (const usage of usages) {
    it(`shows the address and the month's usage for ${usage.name}`, () =>
      withAccount(async (ui, consoleLines) => {
        const user = service.addUser({ email: 'hana@example.jp', password: 'sakura6' });
        // A row of another month and another user's row of this month are never read.
        service.addUsage({ user_id: user.id, month: '2025-03-01', recording_count: 99, total_seconds: 999 });
        service.addUsage({ user_id: 'someone-else', month: MONTH, recording_count: 98, total_seconds: 998 });
        if (usage.row) service.addUsage({ user_id: user.id, month: MONTH, ...usage.row });
        if (usage.rule) service.setRule('usage_stats', usage.rule);

        await signIn(ui, { usageFails: Boolean(usage.rule) });
        if (usage.console) {
          const deadline = Date.now() + 5000;
          while (!consoleLines.some((line) => line.startsWith('使用統計の読み込みエラー:')) && Date.now() < deadline)
            await new Promise((resolve) => setTimeout(resolve, 10));
        }
        const shown = await panel(ui);
        assert.deepEqual(shown, {
          login: false,
          user: true,
          email: 'hana@example.jp',
          count: usage.count,
          time: usage.time,
          userId: user.id,
        });
        assert.equal((await ui.logTexts())[0], '✓ ログインしました');
        const [query] = service.requests('usage_stats');
        assert.deepEqual(query.query, {
          select: 'recording_count,total_seconds',
          user_id: 'eq.' + user.id,
          month: 'eq.' + MONTH,
        });
        assert.equal(query.headers.accept, 'application/vnd.pgrst.object+json');
        assert.equal(
          consoleLines.some((line) => line.startsWith('使用統計の読み込みエラー:')),
          Boolean(usage.console),
        );
      }));
  }

  it('shows a refused sign-in as text, never as markup', () =>
    withAccount(async (ui) => {
      const text = '<img src=x onerror="window.__hit=1"> <b>Invalid</b> login';
      service.setRule('password', { status: 400, body: { code: 'invalid_credentials', message: text } });
      await submit(ui, 'hana@example.jp', 'sakura6');
      assert.equal((await waitForMessage(ui, text)).cls, 'error-message show');
      assert.equal(await ui.page.$$eval('#account-error *', (nodes) => nodes.length), 0);
      assert.equal(await ui.page.evaluate(() => window.__hit), undefined);
    }));

  it('shows a sign-in that cannot reach the service', () =>
    withAccount(async (ui) => {
      service.setRule('password', { drop: true });
      await submit(ui, 'hana@example.jp', 'sakura6');
      await ui.waitFor(() => document.getElementById('account-error').classList.contains('show'));
      const shown = await message(ui);
      assert.notEqual(shown.text, '');
      assert.equal(shown.cls, 'error-message show');
      assert.equal((await panel(ui)).userId, null);
      assert.equal(await ui.page.isEnabled('#auth-submit-btn'), true, 'the form can be sent again');
    }));
});

describe('modes and sign-out', () => {
  it('flips the mode texts, and keeps the mode through a sign-out', () =>
    withAccount(async (ui) => {
      assert.deepEqual(await modeTexts(ui), SIGN_IN_TEXTS);
      await ui.page.click('#account-toggle-mode');
      assert.deepEqual(await modeTexts(ui), SIGN_UP_TEXTS);
      await ui.page.click('#account-toggle-mode');
      assert.deepEqual(await modeTexts(ui), SIGN_IN_TEXTS);
      assert.ok(!ui.page.url().includes('#'), 'the link does not navigate');

      service.confirmEmail = false;
      await ui.page.click('#account-toggle-mode');
      await submit(ui, 'quick@example.jp', 'quick123');
      await waitForUsage(ui);
      await ui.page.click('#account-logout');
      await ui.waitFor(() => !document.getElementById('account-login-view').hidden);
      assert.deepEqual(await modeTexts(ui), SIGN_UP_TEXTS);
    }));

  it('keeps the user signed in when the sign-out fails, and signs out when it works', () =>
    withAccount(async (ui) => {
      await signIn(ui);
      const failures = [
        [{ status: 422, body: { code: 'unexpected_failure', message: 'Session could not be ended' } },
          (text) => text === 'ログアウトエラー: Session could not be ended'],
        [{ drop: true }, (text) => /^ログアウトエラー: \S/.test(text)],
      ];
      for (const [rule, expected] of failures) {
        service.setRule('logout', rule);
        const requestsBefore = service.requests('logout').length;
        const entriesBefore = (await ui.log()).length;
        await ui.page.click('#account-logout');
        await ui.waitFor((n) => document.querySelectorAll('#log > div').length > n, entriesBefore);
        const [entry] = await ui.log();
        assert.ok(expected(entry.text), entry.text);
        assert.equal(entry.cls, 'log-entry ');
        // A cut connection may be tried again by the browser itself.
        assert.ok(service.requests('logout').length > requestsBefore);
        const shown = await panel(ui);
        assert.deepEqual([shown.user, shown.email, shown.userId], [true, 'hana@example.jp', service.userId('hana@example.jp')]);
      }

      service.setRule('logout', null);
      await ui.page.click('#account-logout');
      await ui.waitFor(() => !document.getElementById('account-login-view').hidden);
      assert.equal((await ui.logTexts())[0], '✓ ログアウトしました');
      assert.deepEqual(await panel(ui), {
        login: true,
        user: false,
        email: 'hana@example.jp',
        count: '0回',
        time: '0分0秒',
        userId: null,
      });
      assert.equal(service.requests('logout').at(-1).query.scope, 'global');
    }));
});

describe('the stored sign-in', () => {
  it('is shown again after a reload without a new sign-in', () =>
    withAccount(async (ui) => {
      await signIn(ui);
      await ui.reload();
      await ui.page.click('.nav-btn[data-tab="account"]');
      const shown = await waitForUsage(ui);
      assert.deepEqual([shown.user, shown.email, shown.count], [true, 'hana@example.jp', '0回']);
      assert.equal(service.requests('password').length, 1);
      assert.equal(service.requests('usage_stats').length, 2, 'the usage is read again');
      assert.ok((await ui.logTexts()).includes('Voxtari 起動完了'));
    }));

  it('is refreshed when its access token is about to expire', () =>
    withAccount(async (ui) => {
      service.clock = () => Date.parse('2025-03-01T09:00:01Z'); // the page's clock
      service.accessSeconds = 60; // inside the client's refresh margin
      await signIn(ui);
      const refreshes = service.requests('refresh_token').length;
      await ui.reload();
      const shown = await waitForUsage(ui);
      assert.deepEqual([shown.user, shown.email], [true, 'hana@example.jp']);
      assert.ok(service.requests('refresh_token').length > refreshes);
      // The refreshed token is the one that reads the table.
      const stored = await ui.page.evaluate(() =>
        JSON.parse(localStorage.getItem(Object.keys(localStorage).find((k) => k.endsWith('-auth-token')))),
      );
      assert.equal(service.requests('usage_stats').at(-1).headers.authorization, 'Bearer ' + stored.access_token);
    }));

  it('gives way to the login view when its refresh is refused', () =>
    withAccount(async (ui) => {
      service.clock = () => Date.parse('2025-03-01T08:00:00Z'); // issued an hour before the page's time
      service.accessSeconds = 60; // so it has expired
      await signIn(ui);
      service.setRule('refresh_token', {
        status: 400,
        body: { code: 'refresh_token_not_found', message: 'Invalid Refresh Token: Refresh Token Not Found' },
      });
      await ui.reload();
      assert.deepEqual(await panel(ui), {
        login: true,
        user: false,
        email: '',
        count: '-',
        time: '-',
        userId: null,
      });
      assert.equal((await handedOverUser(ui)).userId, null);
    }));
});

describe('the rest of the page', () => {
  it('hands the user id to the controller while signed in, and null after signing out', () =>
    withAccount(async (ui) => {
      assert.deepEqual(await handedOverUser(ui), { userId: null });
      await signIn(ui);
      assert.deepEqual(await handedOverUser(ui), { userId: service.userId('hana@example.jp') });
      await ui.page.click('#account-logout');
      await ui.waitFor(() => !document.getElementById('account-login-view').hidden);
      assert.deepEqual(await handedOverUser(ui), { userId: null });
    }));

  it('opens the dashboard of the web site in a new window', () =>
    withAccount(async (ui) => {
      await ui.context.route(WEB_HOST + '/**', (route) =>
        route.fulfill({ status: 200, contentType: 'text/html', body: '<title>dashboard</title>' }),
      );
      try {
        await signIn(ui);
        const [popup] = await Promise.all([
          ui.context.waitForEvent('page'),
          ui.page.click('#account-open-dashboard'),
        ]);
        await popup.waitForLoadState();
        assert.equal(popup.url(), WEB_HOST + '/dashboard');
        assert.equal(ui.page.url().startsWith('http://127.0.0.1'), true, 'the page itself stays');
        await popup.close();
      } finally {
        await ui.context.unroute(WEB_HOST + '/**');
      }
    }));
});
