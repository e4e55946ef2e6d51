// The microphone list of the settings page: the devices with 既定のデバイス
// first, the choice sent by id, the live level read only while the settings
// are open, and the note while an unplugged choice leaves the default
// recording.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './support/harness.mjs';

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite.close();
});

const withMain = (options, fn) => suite.with('index.html', options, fn);
const devices = [
  { id: 'alsa_input.usb', label: 'USB Microphone' },
  { id: 'alsa_input.pci', label: 'Built-in Audio' },
];
const view = (chosen, fallenBack = false, list = devices) => ({ devices: list, chosen, fallenBack });
const options = (ui) =>
  ui.page.$$eval('#input-device option', (all) => all.map((o) => ({ value: o.value, text: o.textContent })));
const selected = (ui) => ui.page.$eval('#input-device', (select) => select.value);
const note = (ui) => ui.text('#input-device-note');
const meterNow = (ui) => ui.page.$eval('#input-preview', (m) => Number(m.getAttribute('aria-valuenow')));
const FALLEN_BACK = '選んだマイクが見つからないため、既定のデバイスで録音しています。つなぎ直すと戻ります';

describe('device list', () => {
  it('lists the default first, then the devices; a choice by keyboard is sent by id', () =>
    withMain(
      {
        rules: {
          'invoke:get_input_devices': { ok: view('') },
          'invoke:set_input_device': { ok: view('alsa_input.pci') },
        },
      },
      async (ui) => {
        await ui.page.click('.nav-btn[data-tab="settings"]');
        await ui.waitFor(() => document.querySelectorAll('#input-device option').length === 3);
        assert.deepEqual(await options(ui), [
          { value: '', text: '既定のデバイス' },
          { value: 'alsa_input.usb', text: 'USB Microphone' },
          { value: 'alsa_input.pci', text: 'Built-in Audio' },
        ]);
        assert.equal(await selected(ui), '');
        await ui.page.focus('#input-device');
        await ui.page.keyboard.press('End');
        await ui.waitFor(() => window.__fake.calls.some((c) => c.name === 'set_input_device'));
        assert.deepEqual((await ui.calls('invoke', 'set_input_device')).map((c) => c.args), [
          { device: 'alsa_input.pci' },
        ]);
        assert.equal(await selected(ui), 'alsa_input.pci');
        assert.equal(await note(ui), '');
      },
    ));

  const cases = [
    {
      name: 'an unplugged choice stays chosen, marked, with the note',
      answer: { ok: view('alsa_input.usb', true, devices.slice(1)) },
      last: { value: 'alsa_input.usb', text: 'alsa_input.usb（接続されていません）' },
      note: FALLEN_BACK,
    },
    {
      name: 'a list the system cannot give says why',
      answer: { err: 'Connection refused' },
      last: { value: '', text: '既定のデバイス' },
      note: 'マイクの一覧を読み込めません: Connection refused',
    },
  ];
  for (const c of cases) {
    it(c.name, () =>
      withMain({ rules: { 'invoke:get_input_devices': c.answer } }, async (ui) => {
        await ui.page.click('.nav-btn[data-tab="settings"]');
        await ui.waitFor((text) => document.getElementById('input-device-note').textContent === text, c.note);
        const all = await options(ui);
        assert.deepEqual(all[all.length - 1], c.last);
        assert.equal(await selected(ui), c.last.value);
      }),
    );
  }
});

describe('level preview', () => {
  it('runs only while the settings are open, and follows a fall-back and a return', () =>
    withMain(
      {
        rules: {
          'invoke:get_input_devices': { ok: view('alsa_input.usb') },
          'invoke:set_input_preview': { ok: null },
          'invoke:read_input_preview': { ok: { level: 0.5, fallenBack: false } },
        },
      },
      async (ui) => {
        await ui.tick(500);
        assert.equal(await ui.callCount('invoke', 'read_input_preview'), 0, 'read before the settings opened');
        await ui.page.click('.nav-btn[data-tab="settings"]');
        await ui.waitFor(() => document.querySelectorAll('#input-device option').length === 3);
        for (let i = 0; i < 5; i++) await ui.tick(70);
        assert.ok((await ui.callCount('invoke', 'read_input_preview')) >= 4);
        // Half of full scale is 6 dB down, near the top of a 60 dB meter.
        assert.equal(await meterNow(ui), 90);

        // The chosen device went away: the next view says so.
        await ui.setRule('invoke:get_input_devices', { ok: view('alsa_input.usb', true, devices.slice(1)) });
        await ui.setRule('invoke:read_input_preview', { ok: { level: 0.1, fallenBack: true } });
        await ui.tick(140);
        await ui.waitFor((text) => document.getElementById('input-device-note').textContent === text, FALLEN_BACK);
        assert.equal(await meterNow(ui), 67);
        await ui.setRule('invoke:get_input_devices', { ok: view('alsa_input.usb') });
        await ui.setRule('invoke:read_input_preview', { ok: { level: 0.5, fallenBack: false } });
        await ui.tick(140);
        await ui.waitFor(() => document.getElementById('input-device-note').textContent === '');

        await ui.page.click('.nav-btn[data-tab="recording"]');
        await ui.tick(140);
        const reads = await ui.callCount('invoke', 'read_input_preview');
        await ui.tick(500);
        assert.equal(await ui.callCount('invoke', 'read_input_preview'), reads, 'read after the settings closed');
        assert.deepEqual((await ui.calls('invoke', 'set_input_preview')).map((c) => c.args), [
          { shown: true },
          { shown: false },
        ]);
        assert.equal(await meterNow(ui), 0);
      },
    ));
});
