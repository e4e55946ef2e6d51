// The transcription service and dictionary sections of the settings panel, and the
// main page's line when no service can work. The back end is the fake: the tests
// check what the page sends and how it shows each answer.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './support/harness.mjs';
import { SERVICES } from './support/services.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite.close();
});

const withMain = (options, fn) => suite.with('index.html', options, fn);

function view(changes = {}) {
  return {
    service: 'voxtari',
    url: '',
    model: 'whisper-1',
    language: 'ja',
    dictionary: { terms: [], replacements: [] },
    services: SERVICES,
    keys: { openai: 'none', compatible: 'none' },
    keyringNote: null,
    environment: [],
    fileProblem: null,
    ...changes,
  };
}

const withView = (v, rules = {}) => ({ rules: { 'invoke:get_service_settings': { ok: v }, ...rules } });

async function openSettings(ui) {
  await ui.page.click('.nav-btn[data-tab="settings"]');
}

// Which optional rows show, and what the key row says.
async function panelState(ui) {
  return ui.page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden && document.getElementById(id).offsetParent !== null;
    return {
      kind: document.getElementById('service-kind').value,
      rows: ['service-url-row', 'service-model-row', 'service-language-row', 'service-key-row'].filter(shown),
      keyState: document.getElementById('service-key-state').textContent,
      keyPlaceholder: document.getElementById('service-key').placeholder,
      keyValue: document.getElementById('service-key').value,
      removeDisabled: document.getElementById('service-key-remove').disabled,
    };
  });
}

const text = (ui, id) => ui.page.evaluate((i) => document.getElementById(i).textContent, id);
const isHidden = (ui, id) => ui.page.evaluate((i) => document.getElementById(i).hidden, id);

describe('service settings', () => {
  const cases = [
    {
      name: 'Voxtari needs nothing more',
      view: view(),
      state: { kind: 'voxtari', rows: [], keyState: '未設定', keyPlaceholder: '未設定', keyValue: '', removeDisabled: true },
    },
    {
      name: 'OpenAI with a key in the keyring',
      view: view({ service: 'openai', keys: { openai: 'keyring', compatible: 'none' } }),
      state: {
        kind: 'openai',
        rows: ['service-model-row', 'service-language-row', 'service-key-row'],
        keyState: '設定済み',
        keyPlaceholder: '設定済み',
        keyValue: '',
        removeDisabled: false,
      },
    },
    {
      name: 'a compatible server without a key',
      view: view({ service: 'compatible', url: 'http://127.0.0.1:8080/v1/audio/transcriptions' }),
      state: {
        kind: 'compatible',
        rows: ['service-url-row', 'service-model-row', 'service-language-row', 'service-key-row'],
        keyState: '未設定（不要なサーバーもあります）',
        keyPlaceholder: '未設定',
        keyValue: '',
        removeDisabled: true,
      },
    },
  ];
  for (const c of cases) {
    it(`shows the stored choice: ${c.name}`, () =>
      withMain(withView(c.view), async (ui) => {
        await openSettings(ui);
        await ui.waitFor(() => document.getElementById('service-kind').value !== '' && serviceView !== null);
        assert.deepEqual(await panelState(ui), c.state);
      }));
  }

  it('lists the services the back end names, a later engine among them', () => {
    const local = {
      id: 'local', label: 'この PC（オンデバイス）', key: 'none', url: false, model: true, language: true,
      defaultModel: 'openai/whisper-small',
    };
    return withMain(withView(view({ service: 'local', model: 'openai/whisper-small', services: [...SERVICES, local] })), async (ui) => {
      await openSettings(ui);
      await ui.waitFor(() => document.getElementById('service-kind').value === 'local');
      const options = await ui.page.$$eval('#service-kind option', (all) => all.map((o) => [o.value, o.textContent]));
      assert.deepEqual(options, [...SERVICES, local].map((s) => [s.id, s.label]));
      assert.deepEqual((await panelState(ui)).rows, ['service-model-row', 'service-language-row']);
      assert.equal(await ui.page.$eval('#service-model', (f) => f.placeholder), 'openai/whisper-small');
    });
  });

  it('saves every change of the service, URL, model and language at once', () =>
    withMain({ rules: { 'invoke:save_service_settings': { pending: true } } }, async (ui) => {
      await openSettings(ui);
      await ui.page.selectOption('#service-kind', 'compatible');
      assert.deepEqual((await panelState(ui)).rows.length, 4, 'the rows follow the choice before the answer');
      const saved = {
        service: 'compatible',
        url: 'http://localhost:8080/inference',
        model: 'whisper-1',
        language: 'ja',
        localModel: '',
      };
      await ui.settle('invoke', 'save_service_settings', { ok: view({ service: 'compatible' }) });
      await ui.page.fill('#service-url', 'http://localhost:8080/inference');
      await ui.page.press('#service-url', 'Tab');
      await ui.settle('invoke', 'save_service_settings', { ok: view(saved) });
      const sent = (await ui.calls('invoke', 'save_service_settings')).map((c) => c.args.settings);
      assert.deepEqual(sent, [
        { service: 'compatible', url: '', model: 'whisper-1', language: 'ja', localModel: '' },
        saved,
      ]);

      await ui.page.fill('#service-language', '日本語');
      await ui.page.press('#service-language', 'Tab');
      await ui.settle('invoke', 'save_service_settings', { err: '言語は ja や en のような言語コードです' });
      assert.equal(await text(ui, 'service-test-result'), '保存できません: 言語は ja や en のような言語コードです');
    }));

  it('sends a typed key once, keeps it nowhere in the page and shows only where it is kept', () =>
    withMain(withView(view({ service: 'openai' }), { 'invoke:set_api_key': { pending: true } }), async (ui) => {
      const key = 'sk-page-test-1234567890';
      await openSettings(ui);
      await ui.page.fill('#service-key', key);
      await ui.page.click('#service-key-save');
      assert.equal((await panelState(ui)).keyValue, '', 'the field is cleared before the answer');
      assert.deepEqual((await ui.calls('invoke', 'set_api_key'))[0].args, { service: 'openai', key });
      await ui.settle('invoke', 'set_api_key', {
        ok: view({
          service: 'openai',
          keys: { openai: 'session', compatible: 'none' },
          keyringNote: 'キーリングが使えないため、API キーはこの実行中だけ保持します',
        }),
      });
      const state = await panelState(ui);
      assert.equal(state.keyState, '設定済み（この実行中のみ）');
      assert.equal(state.keyPlaceholder, '設定済み');
      assert.equal(await isHidden(ui, 'service-keyring-note'), false);
      assert.equal(await text(ui, 'service-keyring-note'), 'キーリングが使えないため、API キーはこの実行中だけ保持します');
      assert.ok(!(await ui.page.content()).includes(key), 'the key is not in the document');
      assert.ok(!(await ui.page.evaluate(() => JSON.stringify(localStorage))).includes(key));

      await ui.setRule('invoke:remove_api_key', { ok: view({ service: 'openai' }) });
      await ui.page.click('#service-key-remove');
      await ui.waitFor(() => document.getElementById('service-key-remove').disabled);
      assert.deepEqual((await ui.calls('invoke', 'remove_api_key'))[0].args, { service: 'openai' });
      assert.equal((await panelState(ui)).keyState, '未設定');
    }));

  it('says when environment variables decide and when the settings file was refused', () =>
    withMain(
      withView(view({ environment: ['WHISPER_API_KEY', 'WHISPER_API_URL'], fileProblem: '設定ファイルを使えないため既定の設定で動きます（/x: JSON として読めません）' })),
      async (ui) => {
        await openSettings(ui);
        await ui.waitFor(() => !document.getElementById('service-env-note').hidden);
        assert.equal(
          await text(ui, 'service-env-note'),
          '環境変数 WHISPER_API_KEY, WHISPER_API_URL が設定されているため、ここでの選択より環境変数が優先されます',
        );
        assert.equal(await text(ui, 'service-file-problem'), '設定ファイルを使えないため既定の設定で動きます（/x: JSON として読めません）');
      },
    ));

  it('runs the connection test and shows the answer or the error', () =>
    withMain({ rules: { 'invoke:test_service_connection': { pending: true } } }, async (ui) => {
      await openSettings(ui);
      const outcomes = [
        [{ ok: 'こんにちは' }, 'service-message ok', '✓ 接続できました。応答: こんにちは'],
        [{ ok: '' }, 'service-message ok', '✓ 接続できました。応答: （空）'],
        [{ err: 'OpenAI API error: {"error":{"message":"Incorrect API key provided."}}' }, 'service-message error',
          '✗ OpenAI API error: {"error":{"message":"Incorrect API key provided."}}'],
        [{ err: "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9" }, 'service-message error',
          "✗ Couldn't connect to server: Failed to connect to 127.0.0.1 port 9"],
      ];
      for (const [outcome, cls, shown] of outcomes) {
        await ui.page.click('#service-test');
        assert.equal(await text(ui, 'service-test-result'), 'テスト中...');
        assert.equal(await ui.page.$eval('#service-test', (b) => b.disabled), true);
        await ui.settle('invoke', 'test_service_connection', outcome);
        assert.deepEqual(
          await ui.page.$eval('#service-test-result', (m) => [m.className, m.textContent]),
          [cls, shown],
        );
        assert.equal(await ui.page.$eval('#service-test', (b) => b.disabled), false);
      }
    }));
});

describe('dictionary', () => {
  it('shows the stored terms and rules and saves an edit', () =>
    withMain(
      withView(view({ dictionary: { terms: ['Voxtari', 'ぼくたり'], replacements: [{ from: 'ぼく たり', to: 'Voxtari' }] } }), {
        'invoke:save_dictionary': { ok: view() },
      }),
      async (ui) => {
        await openSettings(ui);
        await ui.waitFor(() => document.getElementById('dictionary-terms').value !== '');
        assert.equal(await ui.page.inputValue('#dictionary-terms'), 'Voxtari\nぼくたり');
        assert.equal(await ui.page.inputValue('#dictionary-rules'), 'ぼく たり → Voxtari');

        await ui.page.fill('#dictionary-rules', 'ぼく たり → Voxtari\n\n 。。 -> 。\nえーと、=>\nOpen AI=>OpenAI');
        await ui.page.press('#dictionary-rules', 'Tab');
        await ui.waitFor(() => window.__fake.calls.some((c) => c.name === 'save_dictionary'));
        assert.deepEqual((await ui.calls('invoke', 'save_dictionary'))[0].args.dictionary, {
          terms: ['Voxtari', 'ぼくたり'],
          replacements: [
            { from: 'ぼく たり', to: 'Voxtari' },
            { from: '。。', to: '。' },
            { from: 'えーと、', to: '' },
            { from: 'Open AI', to: 'OpenAI' },
          ],
          // A view without a style has shown no list of fillers, so none goes back.
          textStyle: { removeFillers: false, digits: 'asIs', punctuation: 'asIs', latinSpacing: 'asIs' },
        });
      },
    ));

  it('refuses a rule line without an arrow and sends nothing', () =>
    withMain({}, async (ui) => {
      await openSettings(ui);
      await ui.page.fill('#dictionary-rules', 'ぼくたり Voxtari');
      await ui.page.press('#dictionary-rules', 'Tab');
      assert.equal(await text(ui, 'dictionary-result'), '置換ルールの形が違います: ぼくたり Voxtari');
      assert.equal(await ui.callCount('invoke', 'save_dictionary'), 0);
    }));
});

describe('text style', () => {
  const stored = {
    terms: ['Voxtari'],
    replacements: [{ from: 'ぼく たり', to: 'Voxtari' }],
    textStyle: { removeFillers: false, fillers: ['えーと', 'まあ'], digits: 'asIs', punctuation: 'touten', latinSpacing: 'asIs' },
  };
  const sent = async (ui) => (await ui.calls('invoke', 'save_dictionary')).map((c) => c.args.dictionary);

  it('shows the stored choices and saves each change with the dictionary', () =>
    withMain(withView(view({ dictionary: stored }), { 'invoke:save_dictionary': { ok: view({ dictionary: stored }) } }), async (ui) => {
      await openSettings(ui);
      await ui.waitFor(() => document.getElementById('text-style-fillers').value !== '');
      assert.equal(await ui.page.inputValue('#text-style-fillers'), 'えーと\nまあ');
      assert.equal(await ui.page.isChecked('#text-style-remove-fillers'), false);
      assert.equal(await ui.page.inputValue('#text-style-punctuation'), 'touten');
      assert.equal(await ui.page.inputValue('#text-style-digits'), 'asIs');

      await ui.page.click('#text-style-remove-fillers');
      await ui.waitFor(() => window.__fake.calls.filter((c) => c.name === 'save_dictionary').length === 1);
      await ui.page.selectOption('#text-style-digits', 'fullWidth');
      await ui.waitFor(() => window.__fake.calls.filter((c) => c.name === 'save_dictionary').length === 2);
      await ui.page.fill('#text-style-fillers', 'えーと\n\n ほら \n');
      await ui.page.press('#text-style-fillers', 'Tab');
      await ui.waitFor(() => window.__fake.calls.filter((c) => c.name === 'save_dictionary').length === 3);
      const saves = await sent(ui);
      assert.deepEqual(saves[0], {
        terms: ['Voxtari'],
        replacements: [{ from: 'ぼく たり', to: 'Voxtari' }],
        textStyle: { removeFillers: true, fillers: ['えーと', 'まあ'], digits: 'asIs', punctuation: 'touten', latinSpacing: 'asIs' },
      });
      // Each answer shows the stored view again: the next change starts from it.
      assert.equal(saves[1].textStyle.digits, 'fullWidth');
      assert.deepEqual(saves[2].textStyle.fillers, ['えーと', 'ほら']);
      assert.equal(await text(ui, 'text-style-result'), '文字の整え方を保存しました');
      assert.equal(await text(ui, 'dictionary-result'), '');
    }));

  it('says so under the section when the save is refused', () =>
    withMain(withView(view({ dictionary: stored }), { 'invoke:save_dictionary': { err: 'textStyle.digits が不正です' } }), async (ui) => {
      await openSettings(ui);
      await ui.waitFor(() => document.getElementById('text-style-fillers').value !== '');
      await ui.page.selectOption('#text-style-latin-spacing', 'spaced');
      await ui.waitFor(() => document.getElementById('text-style-result').textContent !== '');
      assert.equal(await text(ui, 'text-style-result'), '文字の整え方を保存できません: textStyle.digits が不正です');
    }));
});

describe('first run', () => {
  const problem = 'OpenAI の API キーが未設定です。設定の「文字起こしサービス」で入力してください';

  it('says what to do in one line and opens the service settings with one click', () =>
    withMain(
      withView(view({ service: 'openai' }), {
        'invoke:check_service': { ok: { ready: false, problem } },
        'invoke:set_api_key': { ok: view({ service: 'openai', keys: { openai: 'keyring', compatible: 'none' } }) },
      }),
      async (ui) => {
        await ui.waitFor(() => !document.getElementById('service-problem').hidden);
        assert.equal(await text(ui, 'service-problem-text'), problem);
        const line = await ui.page.$eval('#service-problem', (b) => {
          const r = b.getBoundingClientRect();
          return { visible: r.height > 0 && r.bottom <= window.innerHeight, role: b.getAttribute('role') };
        });
        assert.deepEqual(line, { visible: true, role: 'alert' });

        await ui.page.click('#service-problem-open');
        const opened = await ui.page.evaluate(() => ({
          tab: document.querySelector('.nav-btn.active').dataset.tab,
          focused: document.activeElement.id,
        }));
        assert.deepEqual(opened, { tab: 'settings', focused: 'service-kind' });

        await ui.setRule('invoke:check_service', { ok: { ready: true, problem: null } });
        await ui.page.fill('#service-key', 'sk-x');
        await ui.page.press('#service-key', 'Enter');
        await ui.waitFor(() => document.getElementById('service-problem').hidden);
      },
    ));

  it('shows nothing while the service can work', () =>
    withMain({}, async (ui) => {
      await ui.waitFor(() => window.__fake.calls.some((c) => c.name === 'check_service'));
      await ui.settled();
      assert.equal(await isHidden(ui, 'service-problem'), true);
    }));
});

describe('accessibility of the new sections', () => {
  it('names every control, shows keyboard focus and keeps AA contrast', () =>
    withMain(withView(view({ service: 'compatible' })), async (ui) => {
      await openSettings(ui);
      await ui.waitFor(() => !document.getElementById('service-key-row').hidden);
      const controls = await ui.page.$$eval(
        '.service-settings select, .service-settings input, .service-settings textarea, .service-settings button',
        (all) => all.map((c) => c.id),
      );
      assert.equal(controls.length, 20);
      for (const id of controls) {
        const name = await ui.page.locator('#' + id).evaluate(
          (e) => e.getAttribute('aria-label') || e.labels?.[0]?.textContent || (e.tagName === 'BUTTON' ? e.textContent : ''),
        );
        assert.ok(name && name.trim(), `${id} has no accessible name`);
      }

      await ui.page.focus('#service-kind');
      await ui.page.keyboard.press('Tab');
      const focus = await ui.page.evaluate(() => {
        const e = document.activeElement;
        return { id: e.id, outline: getComputedStyle(e).outlineStyle };
      });
      assert.equal(focus.id, 'service-url');
      assert.notEqual(focus.outline, 'none');

      // Text against the panel (#18181b) or the field (#27272a) behind it.
      const ratios = await ui.page.evaluate(() => {
        const lum = (rgb) => {
          const [r, g, b] = rgb.match(/\d+/g).slice(0, 3).map((v) => {
            const c = Number(v) / 255;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
        const panel = 'rgb(24, 24, 27)';
        const out = {};
        for (const sel of ['#service-section .section-label', '#service-section .setting-name', '#service-section .setting-desc', '#service-env-note', '#service-test-result']) {
          const e = document.querySelector(sel);
          out[sel] = ratio(getComputedStyle(e).color, panel);
        }
        for (const sel of ['#service-url', '#service-test']) {
          const s = getComputedStyle(document.querySelector(sel));
          out[sel] = ratio(s.color, s.backgroundColor);
        }
        return out;
      });
      for (const [sel, r] of Object.entries(ratios)) assert.ok(r >= 4.5, `${sel}: ${r.toFixed(2)}`);
    }));
});
