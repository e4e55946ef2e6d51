'use strict';
// The engine on this computer: which model it uses, its download with a progress bar,
// and whether it is ready, in the service settings and on the main page. The back end
// downloads and loads; the page asks again twice a second while a download runs.

const LOCAL_MODEL_POLL_MS = 500;
const OTHER_MODEL = '';

// The back end's last answer about the model, or null before the first.
let localModel = null;
let localModelPolling = false;

function formatBytes(bytes) {
  if (!bytes) return '0 MB';
  if (bytes >= 1e9) return (bytes / 1e9).toFixed(2) + ' GB';
  return Math.round(bytes / 1e6) + ' MB';
}

function localModelFromFields() {
  const choice = serviceElement('local-model-choice').value;
  return choice === OTHER_MODEL ? serviceElement('local-model-other').value.trim() : choice;
}

// The settings' model, chosen in the list when it is an offered one.
function showLocalModelChoice(model) {
  const select = serviceElement('local-model-choice');
  const offered = (localModel && localModel.offered) || [];
  if (select.options.length !== offered.length + 1) {
    select.replaceChildren(
      ...offered.map((entry) => {
        const option = document.createElement('option');
        option.value = entry.id;
        option.textContent = entry.label + '・' + formatBytes(entry.downloadBytes);
        return option;
      }),
      Object.assign(document.createElement('option'), { value: OTHER_MODEL, textContent: 'ほかのモデル…' }),
    );
  }
  if (!model) return;
  const known = offered.some((entry) => entry.id === model);
  select.value = known ? model : OTHER_MODEL;
  serviceElement('local-model-other').hidden = known;
  if (!known) serviceElement('local-model-other').value = model;
}

function chosenServiceIsLocal() {
  const entry = serviceView && serviceEntry(serviceView.service);
  return Boolean(entry && entry.localModel);
}

function downloadText(status) {
  const total = status.totalBytes ? ' / ' + formatBytes(status.totalBytes) : '';
  const speed = status.bytesPerSecond ? '・' + formatBytes(status.bytesPerSecond) + '/秒' : '';
  return 'ダウンロード中: ' + formatBytes(status.doneBytes) + total + speed;
}

function showProgress(id, status) {
  const bar = serviceElement(id);
  bar.hidden = status.state !== 'downloading';
  if (status.totalBytes) bar.value = Math.min(1, status.doneBytes / status.totalBytes);
  else bar.removeAttribute('value');
}

function offeredSize(status) {
  const entry = (status.offered || []).find((offered) => offered.id === status.model);
  return entry ? '（約 ' + formatBytes(entry.downloadBytes) + '）' : '';
}

function showLocalModel(status) {
  localModel = status;
  if (serviceView) showLocalModelChoice(serviceView.localModel);
  const texts = {
    missing: '未ダウンロード' + offeredSize(status),
    downloading: downloadText(status),
    loading: '読み込み中…',
    ready: '準備完了（メモリ ' + formatBytes(status.weightBytes) + '）',
    failed: status.message,
  };
  serviceElement('local-model-status').textContent = texts[status.state] || '';
  showProgress('local-model-progress', status);
  serviceElement('local-model-download').hidden = status.state !== 'missing' && status.state !== 'failed';
  serviceElement('local-model-cancel').hidden = status.state !== 'downloading';
  const entry = (status.offered || []).find((offered) => offered.id === status.model);
  serviceElement('local-model-remove').hidden = !(entry && entry.onDisk) || status.state === 'downloading';

  // The main page: the download offered where the problem is said, its progress, and
  // once the model is in memory, that dictation works without the network.
  const local = chosenServiceIsLocal();
  const download = serviceElement('service-problem-download');
  download.hidden = !(local && (status.state === 'missing' || status.state === 'failed'));
  download.textContent = 'ダウンロード' + offeredSize(status);
  const main = serviceElement('local-model-main');
  const mainTexts = {
    downloading: downloadText(status),
    loading: '音声認識モデル ' + status.model + ' を読み込んでいます…',
    ready: 'このコンピューターで認識します（' + status.model + '・準備完了）',
  };
  main.hidden = !(local && mainTexts[status.state]);
  serviceElement('local-model-main-text').textContent = mainTexts[status.state] || '';
  showProgress('local-model-main-progress', status);
}

async function refreshLocalModel() {
  let status;
  try {
    status = await vx.invoke('get_local_model', {});
  } catch (_) {
    return;
  }
  const wasReady = localModel && localModel.state === 'ready';
  showLocalModel(status);
  if (status.state === 'downloading' || status.state === 'loading') pollLocalModel();
  else if (!wasReady && status.state === 'ready' && chosenServiceIsLocal()) await checkServiceReady();
}

function pollLocalModel() {
  if (localModelPolling) return;
  localModelPolling = true;
  setTimeout(async () => {
    localModelPolling = false;
    await refreshLocalModel();
  }, LOCAL_MODEL_POLL_MS);
}

async function localModelCommand(command, args) {
  try {
    showLocalModel(await vx.invoke(command, args));
  } catch (error) {
    serviceElement('local-model-status').textContent = errorText(error);
    return;
  }
  await checkServiceReady();
}

function wireLocalModel() {
  serviceElement('local-model-choice').addEventListener('change', () => {
    const other = serviceElement('local-model-choice').value === OTHER_MODEL;
    serviceElement('local-model-other').hidden = !other;
    if (other) serviceElement('local-model-other').focus();
    else saveServiceSettings();
  });
  serviceElement('local-model-other').addEventListener('change', saveServiceSettings);
  const download = () => localModelCommand('download_local_model', { model: localModelFromFields() });
  serviceElement('local-model-download').addEventListener('click', download);
  serviceElement('service-problem-download').addEventListener('click', () =>
    localModelCommand('download_local_model', { model: (localModel && localModel.model) || localModelFromFields() }),
  );
  serviceElement('local-model-cancel').addEventListener('click', () =>
    localModelCommand('cancel_local_model_download', {}),
  );
  serviceElement('local-model-remove').addEventListener('click', () =>
    localModelCommand('remove_local_model', { model: localModelFromFields() }),
  );
}

document.addEventListener('DOMContentLoaded', wireLocalModel);
