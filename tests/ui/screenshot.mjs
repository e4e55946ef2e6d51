// Writes screenshots of the pages at the program's window sizes, for a look by eye:
//   node tests/ui/screenshot.mjs OUTDIR
// main-*.png: the recording panel idle and recording, history (with stored Japanese
// dictations), settings, account, the service settings, the dictionary and the
// first-run line;
// overlay-*.png: the pill idle and in each state, at three times the pixel density.
import fs from 'node:fs';
import path from 'node:path';
import { startSuite } from './support/harness.mjs';
import { SERVICES } from './support/services.mjs';

const outDir = path.resolve(process.argv[2] || 'ui-screenshots');
fs.mkdirSync(outDir, { recursive: true });
const suite = await startSuite();
// The history tab's stored dictations, newest last here as the store numbers them.
const minute = 60000;
const dayStart = Date.parse('2025-03-01T00:30:00Z');
const history = {
  retention: '30days',
  entries: [
    ['明日の打ち合わせは午後三時からに変更になりました。', 6.8, 'OpenAI', true],
    ['資料は共有フォルダに入れておきます。確認をお願いします。', 4.1, 'OpenAI', true],
    ['音声入力のテストです。句読点も正しく入るでしょうか？', 3.6, 'Voxtari', false],
    ['ありがとうございます、よろしくお願いいたします。', 2.2, 'OpenAI', true],
  ].map(([text, audioSeconds, service, pasted], i) => ({
    id: i + 1, text, audioSeconds, service, pasted, time: dayStart + i * 17 * minute,
  })),
};
try {
  const main = await suite.open('index.html', { history });
  const shot = (name) => main.page.screenshot({ path: path.join(outDir, `main-${name}.png`) });
  await shot('recording-idle');
  await main.startRecording();
  await shot('recording-active');
  // The meter while someone speaks, then a microphone that sends nothing.
  for (const level of [0.08, 0.5]) {
    await main.fire('audio-level', { level });
    await main.tick(70);
    await shot(`recording-meter-${level}`);
  }
  for (let t = 0; t < 3200; t += 66) {
    await main.fire('audio-level', { level: 0 });
    await main.tick(66);
  }
  await shot('recording-dead-microphone');
  await main.stopRecording('こんにちは、今日は<b>良い</b>天気ですね。');
  for (const tab of ['history', 'settings', 'account']) {
    await main.page.click(`.nav-btn[data-tab="${tab}"]`);
    if (tab === 'history') {
      await main.waitFor(() => document.querySelectorAll('#history-list .history-entry').length > 0);
      await main.page.focus('#history-search');
    }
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
          services: SERVICES,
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
    if (state === 'recording') await overlay.fire('audio-level', { level: 0.4 });
    await overlay.page.screenshot({ path: path.join(outDir, `overlay-${state}.png`), omitBackground: true });
  }
  await overlay.close();
  console.log('screenshots in', outDir);
} finally {
  await suite.close();
}
