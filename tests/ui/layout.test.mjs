// Structure and looks of the two pages that other code and the user rely on:
// titles, ids, texts, the version line, tab switching and the page never scrolling.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './support/harness.mjs';
import { projectVersion } from './support/server.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite.close();
});

const withMain = (options, fn) => suite.with('index.html', options, fn);

describe('main page', () => {
  it('has its title, language, sidebar and panels', () =>
    withMain({}, async (ui) => {
      const page = ui.page;
      assert.equal(await page.title(), 'Voxtari - 音声入力');
      assert.equal(await page.getAttribute('html', 'lang'), 'ja');
      const buttons = await page.$$eval('nav.sidebar .sidebar-nav .nav-btn', (all) =>
        all.map((b) => [b.dataset.tab, b.title, b.className, b.querySelector('svg').getAttribute('width')]),
      );
      assert.deepEqual(buttons, [
        ['recording', '録音', 'nav-btn active', '18'],
        ['history', '履歴', 'nav-btn', '18'],
        ['settings', '設定', 'nav-btn', '18'],
        ['account', 'アカウント', 'nav-btn', '18'],
      ]);
      assert.equal(await page.$$eval('.nav-btn[data-tab="recording"] > span.recording-dot:empty', (e) => e.length), 1);
      const panels = await page.$$eval('main.content > .tab-content', (all) => all.map((p) => [p.id, p.className]));
      assert.deepEqual(panels, [
        ['recording', 'tab-content active'],
        ['history', 'tab-content'],
        ['settings', 'tab-content'],
        ['account', 'tab-content'],
      ]);
      assert.equal(await page.textContent('#recording .recording-view #status.status-indicator .text'), '待機中');
      assert.equal(await page.getAttribute('#status', 'class'), 'status-indicator ');
      assert.equal(await page.$$eval('#status .status-dot', (e) => e.length), 1);
      assert.equal(await page.$$eval('.mic-area #mic-button.mic-button + #waveform.waveform:empty', (e) => e.length), 1);
      assert.equal(await page.textContent('#history .panel-header h2'), '履歴');
      assert.equal(await page.$$eval('#history #log.log', (e) => e.length), 1);
      assert.equal(await page.textContent('#settings .panel-header h2'), '設定');
    }));

  it('shows the version of the build', () =>
    withMain({}, async (ui) => {
      const version = await projectVersion();
      assert.match(version, /^\d+\.\d+\.\d+$/);
      assert.equal(await ui.text('#settings .settings-group > p.version-info:last-child'), `Voxtari v${version}`);
      assert.ok(!(await ui.page.content()).includes('@VOXTARI_VERSION@'));
    }));

  it('has the settings panel texts', () =>
    withMain({}, async (ui) => {
      const sections = await ui.page.$$eval('#settings .settings-section', (all) =>
        all.map((s) => ({
          label: s.querySelector('p.section-label').textContent,
          rows: [...s.querySelectorAll('.setting-card .setting-row')].map((r) => [
            r.querySelector('.setting-info .setting-name').textContent,
            r.querySelector('.setting-info .setting-desc').textContent,
            r.querySelector('input, select, textarea, button').id,
          ]),
        })),
      );
      assert.deepEqual(sections, [
        {
          label: 'ショートカットキー',
          rows: [
            ['グローバルショートカット', 'どのアプリからでも起動', 'shortcut-key'],
            ['押している間だけ録音', '離すと停止。短く押すと開始/停止', 'push-to-talk'],
          ],
        },
        {
          label: '無音検出',
          rows: [
            ['自動停止時間', '無音が続いたら録音を止める', 'auto-stop-duration'],
            ['感度', '無音判定のしきい値', 'silence-threshold'],
          ],
        },
        { label: '貼り付け', rows: [['貼り付けキー', '自動: 端末では Ctrl+Shift+V、ほかは Ctrl+V', 'paste-keys']] },
        { label: 'マイク', rows: [['入力デバイス', '録音に使うマイク。録音中に変えると次の録音から', 'input-device']] },
        {
          label: '文字起こしサービス',
          rows: [
            ['サービス', '録音を送る文字起こしサービス', 'service-kind'],
            ['URL', '文字起こしのエンドポイント', 'service-url'],
            [
              '音声認識モデル',
              'このコンピューターで動く Whisper モデル（Hugging Face のリポジトリ ID かフォルダー）',
              'local-model-choice',
            ],
            ['モデル', 'サービスのモデル名', 'service-model'],
            ['言語', '話す言語のコード', 'service-language'],
            ['API キー', '未設定', 'service-key'],
            ['接続テスト', '1 秒のテスト音を送って応答を確かめる', 'service-test'],
          ],
        },
        {
          label: '辞書',
          rows: [
            ['用語', '聞き間違えやすい名前や用語（1 行に 1 つ）', 'dictionary-terms'],
            ['置換ルール', '1 行に 1 つ「変換前 → 変換後」', 'dictionary-rules'],
          ],
        },
        {
          label: '文字の整え方',
          rows: [
            ['フィラーを除去', '「えーと」「あのー」などを独立した語のときだけ消す（「まあまあ」は残る）', 'text-style-remove-fillers'],
            ['除去する言葉', '1 行に 1 つ', 'text-style-fillers'],
            ['数字', '半角（3.5）か全角（３．５）にそろえる', 'text-style-digits'],
            ['句読点', '読点と句点の形をそろえる', 'text-style-punctuation'],
            ['英単語の前後', '「iPhone を」のように空けるか「iPhoneを」と詰めるか', 'text-style-latin-spacing'],
          ],
        },
        {
          label: '起動と終了',
          rows: [
            ['閉じるとトレイに格納', 'ウィンドウを閉じてもトレイで動き続ける', 'close-to-tray'],
            ['ログイン時に起動', 'トレイに入れた状態で起動', 'start-at-login'],
          ],
        },
      ]);
      assert.equal(await ui.page.getAttribute('#shortcut-key', 'readonly'), '');
      assert.equal(await ui.text('.shortcut-input #change-shortcut'), '変更');
    }));

  it('switches tabs, showing exactly one panel, while a recording goes on', () =>
    withMain({}, async (ui) => {
      await ui.startRecording();
      for (const tab of ['history', 'settings', 'account', 'recording']) {
        await ui.page.click(`.nav-btn[data-tab="${tab}"]`);
        const shown = await ui.page.evaluate(() => ({
          buttons: [...document.querySelectorAll('.nav-btn.active')].map((b) => b.dataset.tab),
          panels: [...document.querySelectorAll('.tab-content')]
            .filter((p) => getComputedStyle(p).display !== 'none')
            .map((p) => p.id),
        }));
        assert.deepEqual(shown, { buttons: [tab], panels: [tab] });
      }
      assert.equal((await ui.status()).text, '録音中...');
    }));

  it('never scrolls as a whole; a long log scrolls inside its panel', () =>
    withMain({}, async (ui) => {
      await ui.page.evaluate(() => {
        for (let i = 0; i < 60; i++) addLogEntry('エントリー ' + i, i % 2 === 0);
      });
      await ui.page.click('.nav-btn[data-tab="history"]');
      const sizes = await ui.page.evaluate(() => {
        const log = document.getElementById('log');
        return {
          page: document.scrollingElement.scrollHeight <= window.innerHeight,
          bodyOverflow: getComputedStyle(document.body).overflow,
          logScrolls: log.scrollHeight > log.clientHeight && getComputedStyle(log).overflowY === 'auto',
          logBottom: log.getBoundingClientRect().bottom <= window.innerHeight,
        };
      });
      assert.deepEqual(sizes, { page: true, bodyOverflow: 'hidden', logScrolls: true, logBottom: true });
    }));

  it('uses the colours of each status state', () =>
    withMain({}, async (ui) => {
      const states = [
        ['', 'rgb(82, 82, 91)', 'rgb(133, 133, 142)', 'none'], // a grey that reaches 4.5:1
        ['processing', 'rgb(59, 130, 246)', 'rgb(59, 130, 246)', 'rotate-dot'],
        ['recording', 'rgb(239, 68, 68)', 'rgb(239, 68, 68)', 'pulse-dot'],
        ['success', 'rgb(16, 185, 129)', 'rgb(16, 185, 129)', 'none'],
        ['error', 'rgb(249, 115, 22)', 'rgb(249, 115, 22)', 'none'],
      ];
      assert.equal(await ui.page.$eval('.status-dot', (d) => getComputedStyle(d).transitionDuration), '0.2s');
      // A constructed sheet, since the page's policy refuses a <style> element.
      await ui.page.evaluate(() => {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync('* { transition: none !important; }');
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      });
      for (const [state, dot, text, animation] of states) {
        const look = await ui.page.evaluate((s) => {
          setStatus('x', s);
          const indicator = document.getElementById('status');
          const dotStyle = getComputedStyle(indicator.querySelector('.status-dot'));
          return [s, dotStyle.backgroundColor, getComputedStyle(indicator.querySelector('.text')).color, dotStyle.animationName];
        }, state);
        assert.deepEqual(look, [state, dot, text, animation]);
      }
    }));

  it('renders Japanese text with a Japanese font', () =>
    withMain({}, async (ui) => {
      // A missing CJK font shows as boxes of one fixed width; real glyphs differ per character.
      const widths = await ui.page.evaluate(() =>
        ['待', '機', 'ー', 'い'].map((ch) => {
          const span = document.createElement('span');
          span.style.fontSize = '40px';
          span.textContent = ch;
          document.body.appendChild(span);
          const w = span.getBoundingClientRect().width;
          span.remove();
          return w;
        }),
      );
      for (const w of widths) assert.ok(w > 30, `glyph width ${w}`);
    }));
});

describe('overlay page', () => {
  it('has its title, language and pill', () =>
    suite.with('overlay.html', {}, async (ui) => {
      const page = ui.page;
      assert.equal(await page.title(), 'Voxtari Overlay');
      assert.equal(await page.getAttribute('html', 'lang'), 'ja');
      assert.equal(await page.$$eval('body > *', (all) => all.map((e) => e.id).join()), 'pill');
      assert.equal(await page.getAttribute('#pill', 'class'), 'overlay-pill');
      assert.equal(await page.$$eval('#pill > .overlay-icon > svg[width="14"]', (e) => e.length), 1);
      assert.equal(await page.textContent('#pill > .overlay-status > #label.overlay-label'), '待機中');
      assert.equal(await page.$$eval('#pill > .overlay-status > #dot.overlay-dot', (e) => e.length), 1);
      const look = await page.evaluate(() => ({
        background: getComputedStyle(document.body).backgroundColor,
        select: getComputedStyle(document.body).userSelect,
        pillFills: document.getElementById('pill').getBoundingClientRect().width === window.innerWidth,
      }));
      assert.deepEqual(look, { background: 'rgba(0, 0, 0, 0)', select: 'none', pillFills: true });
    }));
});
