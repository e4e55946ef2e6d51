// A scriptable stand-in for the shell's page interface (window.voxtari), injected
// before the page's own scripts. Every call is recorded in __fake.calls. Each call
// is answered by a rule looked up as "kind:name", then "kind":
//   { ok: value } resolves, { err: text } rejects, { pending: true } waits until
//   the test settles it with __fake.settle(kind, name, outcome).
// Built-in rules: commands wait, except that the service settings are the defaults,
// the service can work and the dictation's controller takes every press, setting and
// user at once (its state reaches the page as dictation-state events, which a test
// fires); everything else succeeds.
// With config.history ({ entries, retention }) the history commands are answered
// by a small in-page store instead (a rule for "invoke:<command>" still wins), and
// __fake.history shows what it holds and what was copied.
// eslint-disable-next-line no-unused-vars
function installFakeVoxtari(config) {
  const defaultServiceView = {
    service: 'voxtari',
    url: '',
    model: 'whisper-1',
    language: 'ja',
    dictionary: { terms: [], replacements: [] },
    // The back end's table of services, as in support/services.mjs.
    services: [
      { id: 'voxtari', label: 'Voxtari', key: 'none', url: false, model: false, language: false, defaultModel: '' },
      { id: 'openai', label: 'OpenAI', key: 'required', url: false, model: true, language: true, defaultModel: 'whisper-1' },
      { id: 'compatible', label: 'OpenAI 互換サーバー', key: 'optional', url: true, model: true, language: true, defaultModel: 'whisper-1' },
    ],
    keys: { openai: 'none', compatible: 'none' },
    keyringNote: null,
    environment: [],
    fileProblem: null,
  };
  const rules = Object.assign(
    {
      invoke: { pending: true },
      'invoke:get_service_settings': { ok: defaultServiceView },
      'invoke:check_service': { ok: { ready: true, problem: null } },
      'invoke:dictation_press': { ok: null },
      'invoke:dictation_release': { ok: null },
      'invoke:dictation_settings': { ok: null },
      'invoke:dictation_user': { ok: null },
      'invoke:dictation_state': { ok: null },
      register: { ok: null },
      unregister: { ok: null },
      emit: { ok: null },
    },
    config.rules || {},
  );
  const windows = config.windows || ['main', 'overlay'];
  const calls = [];
  const pending = [];
  const listeners = {};
  const shortcuts = {};
  let nextEventId = 1;

  function answer(kind, name, extra) {
    calls.push(Object.assign({ kind, name }, extra));
    const rule = rules[kind + ':' + name] || rules[kind] || { ok: undefined };
    return new Promise((resolve, reject) => {
      if (rule.pending) pending.push({ kind, name, resolve, reject });
      else if ('err' in rule) reject(rule.err);
      else resolve(rule.ok);
    });
  }

  function handle(label) {
    const op = (operation) => () => answer('window', operation, { label });
    return {
      label,
      hide: op('hide'),
      show: op('show'),
      unminimize: op('unminimize'),
      setFocus: op('setFocus'),
      startDragging: op('startDragging'),
    };
  }

  const history = config.history ? fakeHistory(config.history) : null;

  window.voxtari = {
    invoke(command, args) {
      if (history && history.handles(command) && !rules['invoke:' + command]) {
        calls.push({ kind: 'invoke', name: command, args });
        return history.answer(command, args);
      }
      return answer('invoke', command, { args });
    },
    event: {
      listen(name, handler) {
        calls.push({ kind: 'listen', name });
        (listeners[name] = listeners[name] || []).push(handler);
        return Promise.resolve(() => {});
      },
      emit: (name, payload) => answer('emit', name, { payload }),
    },
    globalShortcut: {
      register(accelerator, handler, onRelease) {
        return answer('register', accelerator).then((value) => {
          shortcuts[accelerator] = { press: handler, release: onRelease };
          return value;
        });
      },
      unregister(accelerator) {
        return answer('unregister', accelerator).then((value) => {
          delete shortcuts[accelerator];
          return value;
        });
      },
    },
    window: {
      current: () => handle(config.label || 'main'),
      get(label) {
        calls.push({ kind: 'get', name: label });
        return Promise.resolve(windows.includes(label) ? handle(label) : null);
      },
    },
  };

  window.__fake = {
    calls,
    setRule(key, rule) {
      rules[key] = rule;
    },
    // Settles the oldest waiting call of that kind and name; false when there is none.
    settle(kind, name, outcome) {
      const index = pending.findIndex((p) => p.kind === kind && p.name === name);
      if (index < 0) return false;
      const [call] = pending.splice(index, 1);
      if ('err' in outcome) call.reject(outcome.err);
      else call.resolve(outcome.ok);
      return true;
    },
    pendingCount(kind, name) {
      return pending.filter((p) => p.kind === kind && p.name === name).length;
    },
    fire(name, payload) {
      const record = { event: name, windowLabel: 'main', payload, id: nextEventId++ };
      for (const handler of listeners[name] || []) handler(record);
    },
    // A press of a registered global shortcut; false when none is registered.
    press(accelerator) {
      const key = accelerator || Object.keys(shortcuts)[0];
      if (!shortcuts[key]) return false;
      shortcuts[key].press(key);
      return true;
    },
    // The keys of a press coming up; false when none is registered. A handler
    // registered without a release handler hears nothing, as in the shell.
    release(accelerator) {
      const key = accelerator || Object.keys(shortcuts)[0];
      if (!shortcuts[key]) return false;
      if (shortcuts[key].release) shortcuts[key].release(key);
      return true;
    },
    registered: () => Object.keys(shortcuts),
    history: history && history.state,
  };
}

// The history store as the back end keeps it: ids only grow, newest first,
// a search is a plain substring.
function fakeHistory(seed) {
  const state = {
    entries: (seed.entries || []).map((e) => Object.assign({}, e)),
    retention: seed.retention || 'forever',
    copied: [],
  };
  const byNewest = () => state.entries.slice().sort((a, b) => b.id - a.id);
  const commands = {
    list_history({ search, beforeId, limit }) {
      const matching = byNewest().filter(
        (e) => (!search || e.text.includes(search)) && (beforeId == null || e.id < beforeId),
      );
      return { entries: matching.slice(0, limit), more: matching.length > limit };
    },
    copy_history_entry({ id }) {
      const entry = state.entries.find((e) => e.id === id);
      if (!entry) throw 'この履歴は見つかりません';
      state.copied.push(entry.text);
      return null;
    },
    delete_history_entry({ id }) {
      const before = state.entries.length;
      state.entries = state.entries.filter((e) => e.id !== id);
      return state.entries.length < before;
    },
    delete_all_history() {
      const count = state.entries.length;
      state.entries = [];
      return count;
    },
    get_history_retention: () => state.retention,
    set_history_retention({ retention }) {
      state.retention = retention;
      if (retention === 'none') state.entries = [];
      return null;
    },
  };
  return {
    state,
    handles: (command) => command in commands,
    answer(command, args) {
      try {
        return Promise.resolve(commands[command](args || {}));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
}
