'use strict';
// The dictations kept on disk, below the session's status lines in the history tab:
// newest first, older ones loaded as the list is scrolled to its end, a search,
// the retention choice, one-click copy and deletion. Every text is set as text.

const HISTORY_PAGE_SIZE = 30;
const HISTORY_SEARCH_DELAY_MS = 250;
// How close to the end of the list (in pixels) the next page is asked for.
const HISTORY_LOAD_MARGIN = 80;
const DELETE_ALL_LABEL = 'すべて削除';
const DELETE_ALL_CONFIRM = 'もう一度押すと全件削除';

const historyState = {
  loaded: false, // the tab has been shown once, so the list is kept current
  loading: false,
  more: false,
  lastId: null, // the oldest entry shown, where the next page starts
  search: '',
  // Bumped whenever the list starts over, so that an answer for an older
  // search or page is dropped instead of mixed in.
  generation: 0,
  searchTimer: null,
};

const historyTimeFormat = new Intl.DateTimeFormat('ja-JP', {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
});

function historyList() {
  return document.getElementById('history-list');
}

function showHistoryNotice(text) {
  document.getElementById('history-notice').textContent = text;
}

function wireHistory() {
  document.querySelector('.nav-btn[data-tab="history"]').addEventListener('click', () => {
    if (!historyState.loaded) {
      historyState.loaded = true;
      loadRetention();
      restartHistory();
    }
  });
  historyList().addEventListener('scroll', loadMoreIfNearEnd);
  document.getElementById('history-search').addEventListener('input', (event) => {
    clearTimeout(historyState.searchTimer);
    historyState.searchTimer = setTimeout(() => {
      historyState.search = event.target.value;
      restartHistory();
    }, HISTORY_SEARCH_DELAY_MS);
  });
  document.getElementById('history-retention').addEventListener('change', changeRetention);
  const deleteAll = document.getElementById('history-delete-all');
  deleteAll.addEventListener('click', deleteAllHistory);
  deleteAll.addEventListener('blur', resetDeleteAll);
}

// A finished dictation is already stored when its text comes back; a list that
// is on show starts over so that it sits on top.
function historyChanged() {
  if (historyState.loaded) restartHistory();
}

function restartHistory() {
  historyState.generation++;
  historyState.loading = false;
  historyState.more = false;
  historyState.lastId = null;
  historyList().replaceChildren();
  loadHistoryPage();
}

async function loadHistoryPage() {
  if (historyState.loading) return;
  historyState.loading = true;
  const generation = historyState.generation;
  let page;
  try {
    page = await vx.invoke('list_history', {
      search: historyState.search,
      beforeId: historyState.lastId,
      limit: HISTORY_PAGE_SIZE,
    });
  } catch (error) {
    if (generation !== historyState.generation) return;
    historyState.loading = false;
    showHistoryNotice(errorText(error));
    return;
  }
  if (generation !== historyState.generation) return;
  historyState.loading = false;
  const list = historyList();
  for (const entry of page.entries) list.appendChild(historyItem(entry));
  if (page.entries.length > 0) historyState.lastId = page.entries[page.entries.length - 1].id;
  historyState.more = page.more === true && page.entries.length > 0;
  if (list.childElementCount === 0) {
    showHistoryNotice(historyState.search ? '一致する履歴はありません' : '保存された履歴はありません');
  } else {
    clearEmptyNotice();
  }
  // A list too short to scroll could never ask for the rest.
  loadMoreIfNearEnd();
}

function clearEmptyNotice() {
  const notice = document.getElementById('history-notice');
  if (/履歴はありません$/.test(notice.textContent)) notice.textContent = '';
}

function loadMoreIfNearEnd() {
  if (!historyState.more || historyState.loading) return;
  const list = historyList();
  if (list.scrollTop + list.clientHeight >= list.scrollHeight - HISTORY_LOAD_MARGIN) {
    loadHistoryPage();
  }
}

function formatSeconds(seconds) {
  return (Math.round(seconds * 10) / 10).toFixed(1) + '秒';
}

function historyItem(entry) {
  const item = document.createElement('li');
  item.className = 'history-entry';
  item.dataset.id = String(entry.id);

  const text = document.createElement('p');
  text.className = 'history-text';
  text.textContent = entry.text;

  const meta = document.createElement('p');
  meta.className = 'history-meta';
  const when = document.createElement('time');
  const date = new Date(entry.time);
  when.dateTime = date.toISOString();
  when.textContent = historyTimeFormat.format(date);
  meta.append(when, ' · ' + formatSeconds(entry.audioSeconds) + ' · ' + entry.service + ' · ');
  const pasted = document.createElement('span');
  pasted.className = entry.pasted ? 'history-pasted' : 'history-not-pasted';
  pasted.textContent = entry.pasted ? '貼り付け済み' : '未貼り付け';
  meta.append(pasted);

  const body = document.createElement('div');
  body.className = 'history-entry-body';
  body.append(text, meta);

  const actions = document.createElement('div');
  actions.className = 'history-actions';
  actions.append(
    historyAction('copy', 'コピー', 'この履歴をコピー', () => copyHistoryEntry(entry.id)),
    historyAction('delete', '削除', 'この履歴を削除', () => deleteHistoryEntry(item, entry.id)),
  );
  item.append(body, actions);
  return item;
}

function historyAction(kind, label, accessibleName, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'history-button history-' + kind;
  button.textContent = label;
  button.setAttribute('aria-label', accessibleName);
  button.addEventListener('click', onClick);
  return button;
}

async function copyHistoryEntry(id) {
  try {
    await vx.invoke('copy_history_entry', { id });
  } catch (error) {
    showHistoryNotice('コピーできませんでした: ' + errorText(error));
    return;
  }
  showHistoryNotice('クリップボードにコピーしました');
}

async function deleteHistoryEntry(item, id) {
  try {
    await vx.invoke('delete_history_entry', { id });
  } catch (error) {
    showHistoryNotice('削除できませんでした: ' + errorText(error));
    return;
  }
  // Focus would fall to the page's start; the neighbour keeps the user's place.
  const next = item.nextElementSibling || item.previousElementSibling;
  const hadFocus = item.contains(document.activeElement);
  item.remove();
  if (hadFocus && next) next.querySelector('.history-delete').focus();
  showHistoryNotice(historyList().childElementCount === 0 ? '保存された履歴はありません' : '削除しました');
  loadMoreIfNearEnd();
}

function resetDeleteAll() {
  const button = document.getElementById('history-delete-all');
  button.textContent = DELETE_ALL_LABEL;
  button.classList.remove('confirming');
}

// The first press only asks; the second, before the button loses focus, deletes.
async function deleteAllHistory() {
  const button = document.getElementById('history-delete-all');
  if (!button.classList.contains('confirming')) {
    button.textContent = DELETE_ALL_CONFIRM;
    button.classList.add('confirming');
    return;
  }
  resetDeleteAll();
  try {
    await vx.invoke('delete_all_history', {});
  } catch (error) {
    showHistoryNotice('削除できませんでした: ' + errorText(error));
    return;
  }
  restartHistory();
}

async function loadRetention() {
  let retention;
  try {
    retention = await vx.invoke('get_history_retention', {});
  } catch (_) {
    return; // the list's own failure says why the history is off
  }
  const select = document.getElementById('history-retention');
  select.value = retention;
  select.dataset.current = retention;
}

async function changeRetention() {
  const select = document.getElementById('history-retention');
  const chosen = select.value;
  try {
    await vx.invoke('set_history_retention', { retention: chosen });
  } catch (error) {
    select.value = select.dataset.current || 'forever';
    showHistoryNotice('保存期間を変更できませんでした: ' + errorText(error));
    return;
  }
  select.dataset.current = chosen;
  restartHistory();
}
