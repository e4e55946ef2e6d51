'use strict';
// The account panel: sign-in, sign-up and sign-out with the account service, the
// signed-in account's e-mail address and this month's usage. Its one effect on
// the rest of the page is currentAccount, whose user id goes with every
// stop_recording (recording.js).

// Build settings, put in when the pages are embedded into the program. An empty
// project URL means a build without accounts.
const ACCOUNT_SERVICE_URL = '@VOXTARI_SUPABASE_URL@';
const ACCOUNT_SERVICE_KEY = '@VOXTARI_SUPABASE_ANON_KEY@';
const PRODUCT_WEB_HOST = '@VOXTARI_WEB_HOST@';

const ACCOUNTS_NOT_CONFIGURED = 'このビルドではアカウント機能が設定されていません。';
const CONFIRMATION_SENT = '確認メールを送信しました。メールのリンクをクリックしてください。';

// Created once by the panel's start-up; null when accounts are not configured
// (creating a client without a project URL throws, which would take the whole
// page's start-up with it).
let accountClient = null;
let isSignUpMode = false;

// The service's bundle is the page's largest script and is only fetched in a
// build with accounts, so that a build without them does not keep it in memory.
async function createAccountClient() {
  if (!/^https?:\/\//.test(ACCOUNT_SERVICE_URL)) return null;
  try {
    await loadAccountServiceBundle();
    // The service's bundle defines the global `supabase`.
    return window.supabase.createClient(ACCOUNT_SERVICE_URL, ACCOUNT_SERVICE_KEY);
  } catch (error) {
    console.error('アカウントサービスに接続できません:', error);
    return null;
  }
}

function loadAccountServiceBundle() {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = 'assets/vendor/supabase.js';
    script.addEventListener('load', resolve);
    script.addEventListener('error', () => reject(new Error('assets/vendor/supabase.js did not load')));
    document.head.append(script);
  });
}

const accountElement = (id) => document.getElementById(id);

// Shows the stored sign-in, if any, and wires the panel; awaited by the start-up.
async function initAccountPanel() {
  accountClient = await createAccountClient();
  if (!accountClient) {
    showAccount(null);
    disableAccountForm();
    return;
  }

  let session = null;
  try {
    const { data, error } = await accountClient.auth.getSession();
    if (error) console.error('保存されたログインを読み込めません:', error);
    session = data?.session ?? null;
  } catch (error) {
    console.error('保存されたログインを読み込めません:', error);
  }
  showAccount(session);

  accountElement('account-auth-form').addEventListener('submit', submitAccountForm);
  accountElement('account-toggle-mode').addEventListener('click', toggleAccountMode);
  accountElement('account-logout').addEventListener('click', signOutAccount);
  accountElement('account-open-dashboard').addEventListener('click', openAccountDashboard);
}

function disableAccountForm() {
  for (const id of ['account-email', 'account-password', 'auth-submit-btn']) accountElement(id).disabled = true;
  const toggle = accountElement('account-toggle-mode');
  toggle.classList.add('disabled');
  toggle.setAttribute('aria-disabled', 'true');
  toggle.addEventListener('click', (event) => event.preventDefault());
  showAccountMessage(ACCOUNTS_NOT_CONFIGURED);
}

// session: the service's sign-in record, or null when nobody is signed in.
function showAccount(session) {
  currentAccount = session ?? null;
  sendDictationUser();
  accountElement('account-login-view').hidden = currentAccount !== null;
  accountElement('account-user-view').hidden = currentAccount === null;
  if (currentAccount === null) return;

  accountElement('account-user-email').textContent = currentAccount.user?.email ?? '';
  // Never show one account's figures under another's address while they load.
  accountElement('account-recording-count').textContent = '-';
  accountElement('account-total-seconds').textContent = '-';
  loadMonthlyUsage(currentAccount.user?.id);
}

// The first day of the local month, as the table stores it: 2025-03-01.
function currentMonthText(now = new Date()) {
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-01`;
}

async function loadMonthlyUsage(userId) {
  let count = '-';
  let time = '-';
  try {
    const { data, error } = await accountClient
      .from('usage_stats')
      .select('recording_count, total_seconds')
      .eq('user_id', userId)
      .eq('month', currentMonthText())
      .single();
    if (error && error.code === 'PGRST116') {
      count = '0回';
      time = '0分0秒';
    } else if (error) {
      throw error;
    } else {
      const recordings = Number(data?.recording_count);
      const seconds = Number(data?.total_seconds);
      if (!Number.isFinite(recordings) || !Number.isFinite(seconds)) throw new Error('unexpected usage row: ' + JSON.stringify(data));
      count = `${recordings}回`;
      time = `${Math.floor(seconds / 60)}分${Math.floor(seconds % 60)}秒`;
    }
  } catch (error) {
    console.error('使用統計の読み込みエラー:', error);
  }
  // A late answer for an account that has since signed out is dropped.
  if (currentAccount?.user?.id !== userId) return;
  accountElement('account-recording-count').textContent = count;
  accountElement('account-total-seconds').textContent = time;
}

async function submitAccountForm(event) {
  event.preventDefault();
  const email = accountElement('account-email').value;
  const password = accountElement('account-password').value;
  if (!email || !password) {
    showAccountMessage('メールアドレスとパスワードを入力してください');
    return;
  }
  if ([...password].length < 6) {
    showAccountMessage('パスワードは6文字以上にしてください');
    return;
  }
  hideAccountMessage();

  // One request at a time: a second click would create or sign in twice.
  const submit = accountElement('auth-submit-btn');
  submit.disabled = true;
  try {
    if (isSignUpMode) await signUpAccount(email, password);
    else await signInAccount(email, password);
  } catch (error) {
    showAccountMessage(errorText(error));
  } finally {
    submit.disabled = false;
  }
}

async function signUpAccount(email, password) {
  const { data, error } = await accountClient.auth.signUp({ email, password });
  if (error) {
    showAccountMessage(error.message);
    return;
  }
  if (!data.session) {
    // The service waits for the address to be confirmed; the form stays as it is.
    showAccountMessage(CONFIRMATION_SENT, true);
    addLogEntry('✓ 確認メールを送信しました');
    return;
  }
  accountElement('account-password').value = '';
  showAccount(data.session);
  addLogEntry('✓ アカウントを作成しました');
}

async function signInAccount(email, password) {
  const { data, error } = await accountClient.auth.signInWithPassword({ email, password });
  if (error) {
    showAccountMessage(error.message);
    return;
  }
  accountElement('account-password').value = '';
  showAccount(data.session);
  addLogEntry('✓ ログインしました');
}

function toggleAccountMode(event) {
  event.preventDefault();
  isSignUpMode = !isSignUpMode;
  accountElement('auth-submit-btn').textContent = isSignUpMode ? 'アカウント作成' : 'ログイン';
  accountElement('account-toggle-mode').textContent = isSignUpMode ? 'ログインに戻る' : 'アカウント作成';
  document.querySelector('#account-login-view .auth-title').textContent = isSignUpMode ? 'アカウント作成' : 'ログイン';
}

async function signOutAccount() {
  let error;
  try {
    ({ error } = await accountClient.auth.signOut());
  } catch (thrown) {
    error = thrown;
  }
  if (error) {
    addLogEntry('ログアウトエラー: ' + errorText(error));
    return;
  }
  showAccount(null);
  addLogEntry('✓ ログアウトしました');
}

// The shell hands new-window requests to the system's browser.
function openAccountDashboard() {
  window.open(PRODUCT_WEB_HOST.replace(/\/+$/, '') + '/dashboard', '_blank', 'noopener');
}

// Service messages are shown as text, never as markup.
function showAccountMessage(text, isConfirmation = false) {
  const area = accountElement('account-error');
  area.textContent = text;
  area.classList.add('show');
  area.classList.toggle('success', isConfirmation);
}

function hideAccountMessage() {
  accountElement('account-error').classList.remove('show', 'success');
}
