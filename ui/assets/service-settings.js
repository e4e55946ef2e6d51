'use strict';
// The transcription service and dictionary sections of the settings panel, and the
// main page's line for when no service can work. Everything is kept by the back end
// (the settings file, keys in the system keyring); the page never sees a key, only
// whether one is kept.

const SERVICE_KEY_PLACES = {
  keyring: '設定済み',
  session: '設定済み（この実行中のみ）',
  unavailable: '読めません（キーリングがロックされているか応答しません）',
  none: '未設定',
};
const RULE_ARROW = /\s*(?:→|->|=>)\s*/;
const TEXT_STYLE_FIELDS = [
  'text-style-remove-fillers',
  'text-style-fillers',
  'text-style-digits',
  'text-style-punctuation',
  'text-style-latin-spacing',
];

// The back end's last view of the service settings, or null before the first answer.
let serviceView = null;

function serviceElement(id) {
  return document.getElementById(id);
}

async function initServicePanel() {
  wireServicePanel();
  try {
    showServiceView(await vx.invoke('get_service_settings', {}));
  } catch (error) {
    showServiceMessage('service-test-result', 'error', '設定を読めません: ' + errorText(error));
  }
  await checkServiceReady();
}

function wireServicePanel() {
  serviceElement('service-kind').addEventListener('change', () => {
    showServiceRows(serviceElement('service-kind').value);
    saveServiceSettings();
  });
  for (const id of ['service-url', 'service-model', 'service-language'])
    serviceElement(id).addEventListener('change', saveServiceSettings);
  serviceElement('service-key-save').addEventListener('click', saveApiKey);
  serviceElement('service-key').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') saveApiKey();
  });
  serviceElement('service-key-remove').addEventListener('click', removeApiKey);
  serviceElement('service-test').addEventListener('click', testServiceConnection);
  serviceElement('dictionary-terms').addEventListener('change', () => saveDictionary());
  serviceElement('dictionary-rules').addEventListener('change', () => saveDictionary());
  for (const id of TEXT_STYLE_FIELDS)
    serviceElement(id).addEventListener('change', () => saveDictionary('text-style-result'));
  serviceElement('service-problem-open').addEventListener('click', openServiceSettings);
}

// The back end's table of services: what each is called and what it needs.
function serviceEntry(id) {
  return ((serviceView && serviceView.services) || []).find((entry) => entry.id === id) || null;
}

// The list is the back end's: rebuilt only when its table differs from the one shown.
function showServiceChoices(services) {
  const select = serviceElement('service-kind');
  const shown = Array.from(select.options).map((option) => option.value + '\n' + option.textContent);
  const wanted = services.map((entry) => entry.id + '\n' + entry.label);
  if (shown.join('\t') === wanted.join('\t')) return;
  select.replaceChildren(
    ...services.map((entry) => {
      const option = document.createElement('option');
      option.value = entry.id;
      option.textContent = entry.label;
      return option;
    }),
  );
}

// Rows that do not apply to the chosen service are hidden.
function showServiceRows(kind) {
  const entry = serviceEntry(kind);
  serviceElement('service-url-row').hidden = !(entry && entry.url);
  serviceElement('service-model-row').hidden = !(entry && entry.model);
  serviceElement('service-language-row').hidden = !(entry && entry.language);
  serviceElement('service-key-row').hidden = !(entry && entry.key !== 'none');
  serviceElement('service-model').placeholder = (entry && entry.defaultModel) || '';
  serviceElement('service-local-model-row').hidden = !(entry && entry.localModel);
  showKeyState();
}

function showServiceView(view) {
  serviceView = view;
  showServiceChoices(view.services || []);
  serviceElement('service-kind').value = view.service;
  serviceElement('service-url').value = view.url;
  serviceElement('service-model').value = view.model;
  serviceElement('service-language').value = view.language;
  serviceElement('dictionary-terms').value = view.dictionary.terms.join('\n');
  serviceElement('dictionary-rules').value = view.dictionary.replacements
    .map((rule) => rule.from + ' → ' + rule.to)
    .join('\n');
  showTextStyle(view.dictionary.textStyle);
  showLocalModelChoice(view.localModel);
  showServiceRows(view.service);
  showNote('service-env-note', view.environment.length > 0
    ? '環境変数 ' + view.environment.join(', ') + ' が設定されているため、ここでの選択より環境変数が優先されます'
    : null);
  showNote('service-keyring-note', view.keyringNote);
  showNote('service-file-problem', view.fileProblem);
}

function showNote(id, text) {
  const note = serviceElement(id);
  note.textContent = text || '';
  note.hidden = !text;
}

// The key field never holds a kept key: it says whether there is one, and a key
// typed into it replaces that one.
function showKeyState() {
  const kind = serviceElement('service-kind').value;
  const entry = serviceEntry(kind);
  const place = (serviceView && serviceView.keys[kind]) || 'none';
  const text = SERVICE_KEY_PLACES[place] || SERVICE_KEY_PLACES.none;
  serviceElement('service-key-state').textContent =
    entry && entry.key === 'optional' && place === 'none' ? '未設定（不要なサーバーもあります）' : text;
  serviceElement('service-key').placeholder = place === 'none' ? '未設定' : '設定済み';
  serviceElement('service-key-remove').disabled = place === 'none';
}

function showServiceMessage(id, state, text) {
  const message = serviceElement(id);
  message.className = 'service-message' + (state ? ' ' + state : '');
  message.textContent = text;
}

function serviceSettingsFromFields() {
  return {
    service: serviceElement('service-kind').value,
    url: serviceElement('service-url').value,
    model: serviceElement('service-model').value,
    language: serviceElement('service-language').value,
    localModel: localModelFromFields(),
  };
}

async function saveServiceSettings() {
  try {
    showServiceView(await vx.invoke('save_service_settings', { settings: serviceSettingsFromFields() }));
    showServiceMessage('service-test-result', '', '');
  } catch (error) {
    showServiceMessage('service-test-result', 'error', '保存できません: ' + errorText(error));
    return;
  }
  await checkServiceReady();
}

async function saveApiKey() {
  const field = serviceElement('service-key');
  const key = field.value.trim();
  if (!key) return;
  // Gone from the page before the answer: nothing keeps it here.
  field.value = '';
  try {
    showServiceView(await vx.invoke('set_api_key', { service: serviceElement('service-kind').value, key }));
    showServiceMessage('service-test-result', 'ok', 'API キーを保存しました');
  } catch (error) {
    showServiceMessage('service-test-result', 'error', 'API キーを保存できません: ' + errorText(error));
    return;
  }
  await checkServiceReady();
}

async function removeApiKey() {
  try {
    showServiceView(await vx.invoke('remove_api_key', { service: serviceElement('service-kind').value }));
    showServiceMessage('service-test-result', '', 'API キーを削除しました');
  } catch (error) {
    showServiceMessage('service-test-result', 'error', 'API キーを削除できません: ' + errorText(error));
    return;
  }
  await checkServiceReady();
}

async function testServiceConnection() {
  const button = serviceElement('service-test');
  button.disabled = true;
  showServiceMessage('service-test-result', '', 'テスト中...');
  try {
    const text = await vx.invoke('test_service_connection', {});
    showServiceMessage('service-test-result', 'ok', '✓ 接続できました。応答: ' + (text || '（空）'));
  } catch (error) {
    showServiceMessage('service-test-result', 'error', '✗ ' + errorText(error));
  } finally {
    button.disabled = false;
  }
}

// One rule per line, "from → to" (also -> or =>); a line without an arrow is refused.
function readDictionaryFields() {
  const terms = serviceElement('dictionary-terms').value.split('\n').map((t) => t.trim()).filter(Boolean);
  const replacements = [];
  for (const line of serviceElement('dictionary-rules').value.split('\n')) {
    if (!line.trim()) continue;
    const arrow = line.match(RULE_ARROW);
    if (!arrow || !line.slice(0, arrow.index).trim()) return { error: '置換ルールの形が違います: ' + line.trim() };
    replacements.push({ from: line.slice(0, arrow.index).trim(), to: line.slice(arrow.index + arrow[0].length).trim() });
  }
  return { dictionary: { terms, replacements, textStyle: readTextStyleFields() } };
}

// Until a view brings the style, every choice shows "as the service wrote it".
function showTextStyle(style) {
  const shown = style || {};
  serviceElement('text-style-remove-fillers').checked = Boolean(shown.removeFillers);
  serviceElement('text-style-fillers').value = (shown.fillers || []).join('\n');
  serviceElement('text-style-digits').value = shown.digits || 'asIs';
  serviceElement('text-style-punctuation').value = shown.punctuation || 'asIs';
  serviceElement('text-style-latin-spacing').value = shown.latinSpacing || 'asIs';
}

// The list of fillers goes back only once a view has shown it: an empty field
// before that would wipe the built-in list.
function readTextStyleFields() {
  const style = {
    removeFillers: serviceElement('text-style-remove-fillers').checked,
    digits: serviceElement('text-style-digits').value,
    punctuation: serviceElement('text-style-punctuation').value,
    latinSpacing: serviceElement('text-style-latin-spacing').value,
  };
  const fillers = serviceElement('text-style-fillers').value.split('\n').map((t) => t.trim()).filter(Boolean);
  if ((serviceView && serviceView.dictionary.textStyle) || fillers.length > 0) style.fillers = fillers;
  return style;
}

// The dictionary and the text style are saved together; `resultId` is the
// line under the section the user changed.
async function saveDictionary(resultId = 'dictionary-result') {
  const read = readDictionaryFields();
  if (read.error) {
    showServiceMessage(resultId, 'error', read.error);
    return;
  }
  const what = resultId === 'dictionary-result' ? '辞書' : '文字の整え方';
  try {
    showServiceView(await vx.invoke('save_dictionary', { dictionary: read.dictionary }));
    showServiceMessage(resultId, 'ok', what + 'を保存しました');
  } catch (error) {
    showServiceMessage(resultId, 'error', what + 'を保存できません: ' + errorText(error));
  }
}

// The main page's one line: what to do while no service can work.
async function checkServiceReady() {
  let answer;
  try {
    answer = await vx.invoke('check_service', {});
  } catch (_) {
    return; // the next change asks again; a dictation shows its own error
  }
  serviceElement('service-problem-text').textContent = answer.ready ? '' : answer.problem;
  serviceElement('service-problem').hidden = answer.ready;
  await refreshLocalModel();
}

function openServiceSettings() {
  document.querySelector('.nav-btn[data-tab="settings"]').click();
  serviceElement('service-section').scrollIntoView({ block: 'start' });
  serviceElement('service-kind').focus();
}
