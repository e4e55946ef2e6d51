// A build without an account service (the default: no project URL): the panel
// says so and cannot be used, nobody is ever signed in, and the page works.
import { it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './support/harness.mjs';

let suite;
before(async () => {
  suite = await startSuite(); // the build settings' defaults
});
after(async () => {
  await suite.close();
});

it('shows that accounts are not configured, disables the form, and records with a null user id', () =>
  suite.with('index.html', {}, async (ui) => {
    const page = ui.page;
    assert.ok((await ui.logTexts()).includes('Voxtari 起動完了'));
    // The service's bundle is neither fetched nor run in such a build.
    assert.equal(await page.evaluate(() => typeof window.supabase), 'undefined');
    assert.equal(await page.$$eval('script', (scripts) => scripts.filter((s) => /supabase/.test(s.src)).length), 0);
    await page.click('.nav-btn[data-tab="account"]');

    assert.equal(await page.isVisible('#account-login-view'), true);
    assert.equal(await page.isVisible('#account-user-view'), false);
    assert.equal(await page.textContent('#account-error'), 'このビルドではアカウント機能が設定されていません。');
    assert.equal(await page.getAttribute('#account-error', 'class'), 'error-message show');
    for (const id of ['account-email', 'account-password', 'auth-submit-btn'])
      assert.equal(await page.isDisabled('#' + id), true, id);

    // The mode link does nothing and does not navigate.
    await page.$eval('#account-toggle-mode', (link) => link.click());
    assert.equal(await page.textContent('#auth-submit-btn'), 'ログイン');
    assert.ok(!page.url().includes('#'));
    assert.equal(await page.evaluate(() => currentAccount), null);

    assert.deepEqual((await ui.calls('invoke', 'dictation_user')).at(-1).args, { userId: null });
    await ui.startRecording();
    await ui.stopRecording('こんにちは');
    assert.equal((await ui.logTexts())[0], '結果: こんにちは');
  }));
