// The live level meter: the main page's bars and the pill follow the back end's
// 'audio-level' readings while a recording is on, and three seconds of digital
// silence bring up the dead-microphone line.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './support/harness.mjs';

const DEAD_MIC = 'マイクから音が届いていません';
const READING_MS = 66;

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite.close();
});

const withMain = (fn) => suite.with('index.html', {}, fn);

const barHeights = (ui, selector) =>
  ui.page.$$eval(selector, (bars) => bars.map((bar) => parseFloat(bar.style.height)));
const deadMicLine = (ui) => ui.page.evaluate(() => document.getElementById('dead-mic').textContent);

// Readings of `level` every READING_MS for `ms`, as the back end sends them.
async function readings(ui, level, ms) {
  for (let t = 0; t < ms; t += READING_MS) {
    await ui.fire('audio-level', { level });
    await ui.tick(READING_MS);
  }
}

describe('the main page meter', () => {
  it('follows the level: flat at zero, higher for louder sound, tallest in the middle', () =>
    withMain(async (ui) => {
      await ui.startRecording();
      const flat = await barHeights(ui, '#waveform .bar');
      assert.ok(flat.length >= 3);
      assert.ok(flat.every((h) => h === flat[0]), `flat before any reading: ${flat}`);

      const shown = {};
      for (const level of [0, 0.0005, 0.05, 0.5, 1]) {
        await ui.fire('audio-level', { level });
        shown[level] = await barHeights(ui, '#waveform .bar');
      }
      assert.deepEqual(shown[0], flat, 'silence is flat');
      const middle = Math.floor(flat.length / 2);
      const levels = [0, 0.0005, 0.05, 0.5, 1];
      for (let i = 1; i < levels.length; i++) {
        assert.ok(
          shown[levels[i]][middle] > shown[levels[i - 1]][middle],
          `level ${levels[i]} stands above ${levels[i - 1]}: ${JSON.stringify(shown)}`,
        );
      }
      assert.ok(shown[1][middle] > shown[1][0], 'the middle bar is the tallest');
      // Back to silence: flat again.
      await ui.fire('audio-level', { level: 0 });
      assert.deepEqual(await barHeights(ui, '#waveform .bar'), flat);
    }));

  it('ignores readings while no recording is on', () =>
    withMain(async (ui) => {
      await ui.fire('audio-level', { level: 0.8 });
      await readings(ui, 0, 4000);
      assert.equal(await ui.page.$$eval('#waveform .bar', (b) => b.length), 0);
      assert.equal(await deadMicLine(ui), '');
    }));

  it('says that no sound arrives after three seconds of digital silence, until sound comes', () =>
    withMain(async (ui) => {
      await ui.startRecording();
      await readings(ui, 0, 2800);
      assert.equal(await deadMicLine(ui), '', 'not before three seconds');
      await readings(ui, 0, 400);
      assert.equal(await deadMicLine(ui), DEAD_MIC);
      assert.equal(await ui.page.getAttribute('#dead-mic', 'role'), 'status', 'read out by screen readers');
      assert.ok(await ui.page.isVisible('#dead-mic'), 'shown near the status');

      await ui.fire('audio-level', { level: 0.01 });
      assert.equal(await deadMicLine(ui), '', 'gone with the first sound');
      // A quiet room is not a dead microphone: the count starts over.
      await readings(ui, 0, 2800);
      assert.equal(await deadMicLine(ui), '');
    }));

  it('drops the line and the bars when the recording stops, and counts afresh next time', () =>
    withMain(async (ui) => {
      await ui.startRecording();
      await readings(ui, 0, 3300);
      assert.equal(await deadMicLine(ui), DEAD_MIC);
      await ui.pressShortcut();
      await ui.dictation('stopping');
      assert.equal(await deadMicLine(ui), '');
      assert.equal(await ui.page.$$eval('#waveform .bar', (b) => b.length), 0);
      await ui.fire('audio-level', { level: 0 }); // a reading that crossed the stop

      await ui.dictation('result', '');
      await ui.tick(1000);
      await ui.dictation('idle');
      await ui.startRecording();
      await readings(ui, 0, 2800);
      assert.equal(await deadMicLine(ui), '', 'the last recording’s silence does not count');
    }));
});

describe('the pill meter', () => {
  it('shows the level only while recording, flat at zero', () =>
    suite.with('overlay.html', {}, async (ui) => {
      const meterShown = () => ui.page.isVisible('#meter');
      assert.equal(await meterShown(), false);
      await ui.fire('audio-level', { level: 1 });
      await ui.fire('overlay-status', { text: '録音中...', state: 'recording' });
      assert.equal(await meterShown(), true);
      const flat = await barHeights(ui, '#meter .bar');
      assert.ok(flat.every((h) => h === flat[0]), `flat at the start, whatever came before: ${flat}`);

      await ui.fire('audio-level', { level: 0.05 });
      const quiet = await barHeights(ui, '#meter .bar');
      await ui.fire('audio-level', { level: 0.8 });
      const loud = await barHeights(ui, '#meter .bar');
      assert.ok(quiet[1] > flat[1] && loud[1] > quiet[1], `${flat} < ${quiet} < ${loud}`);
      await ui.fire('audio-level', { level: 0 });
      assert.deepEqual(await barHeights(ui, '#meter .bar'), flat);

      await ui.fire('overlay-status', { text: '処理中...', state: 'processing' });
      await ui.fire('audio-level', { level: 0.8 });
      assert.equal(await meterShown(), false);
      assert.deepEqual(await barHeights(ui, '#meter .bar'), flat);
    }));
});
