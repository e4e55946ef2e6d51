// Writes screenshots of the pages at the program's window sizes, for a look by eye:
//   node tests/ui/screenshot.mjs OUTDIR
// main-*.png: the recording panel idle and recording, history, settings, account, the
// service settings and the first-run line;
// overlay-*.png: the pill idle and in each state, at three times the pixel density.
import fs from 'node:fs';
import path from 'node:path';
import { startSuite } from './support/harness.mjs';

const outDir = path.resolve(process.argv[2] || 'ui-screenshots');
fs.mkdirSync(outDir, { recursive: true });
const suite = await startSuite();
try {
  const main = await suite.open('index.html', { rules: { 'invoke:start_recording': { ok: '録音開始' } } });
  const shot = (name) => main.page.screenshot({ path: path.join(outDir, `main-${name}.png`) });
  await shot('recording-idle');
  await main.pressShortcut();
  await shot('recording-active');
  await main.setRule('invoke:stop_recording', { ok: 'こんにちは、今日は<b>良い</b>天気ですね。' });
  await main.pressShortcut();
  for (const tab of ['history', 'settings', 'account']) {
    await main.page.click(`.nav-btn[data-tab="${tab}"]`);
    await shot(tab);
  }
  await main.page.click('.nav-btn[data-tab="settings"]');
  await main.page.click('#change-shortcut');
  await shot('settings-capturing');
  await main.close();

  const service = await suite.open('index.html', {
    rules: {
      'invoke:get_service_settings': {
        ok: {
          service: 'compatible',
          url: 'http://127.0.0.1:8080/v1/audio/transcriptions',
          model: 'whisper-1',
          language: 'ja',
          dictionary: { terms: ['Voxtari', 'ぼくたり'], replacements: [{ from: 'ぼく たり', to: 'Voxtari' }] },
          keys: { openai: 'none', compatible: 'keyring' },
          keyringNote: null,
          environment: [],
          fileProblem: null,
        },
      },
      'invoke:check_service': {
        ok: { ready: false, problem: 'OpenAI の API キーが未設定です。設定の「文字起こしサービス」で入力してください' },
      },
      'invoke:test_service_connection': { ok: 'こんにちは、世界' },
    },
  });
  await service.waitFor(() => !document.getElementById('service-problem').hidden);
  await service.page.screenshot({ path: path.join(outDir, 'main-first-run.png') });
  await service.page.click('#service-problem-open');
  await service.page.click('#service-test');
  await service.settled();
  await service.page.focus('#service-url');
  await service.page.screenshot({ path: path.join(outDir, 'main-service-settings.png') });
  await service.page.evaluate(() => document.getElementById('dictionary-section').scrollIntoView());
  await service.page.screenshot({ path: path.join(outDir, 'main-dictionary.png') });
  await service.close();

  const overlay = await suite.open('overlay.html', { scale: 3 });
  await overlay.page.screenshot({ path: path.join(outDir, 'overlay-idle.png'), omitBackground: true });
  const states = [
    ['録音中...', 'recording'],
    ['処理中...', 'processing'],
    ['完了', 'success'],
    ['エラー', 'error'],
  ];
  for (const [text, state] of states) {
    await overlay.fire('overlay-status', { text, state });
    await overlay.page.screenshot({ path: path.join(outDir, `overlay-${state}.png`), omitBackground: true });
  }
  await overlay.close();
  console.log('screenshots in', outDir);
} finally {
  await suite.close();
}
