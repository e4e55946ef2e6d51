// Injected at document start into the top frame of every page of ours: the
// page interface (window.voxtari). Every request carries an id; the shell
// answers through window.__voxtariReceive.
//
// The message handler itself lives in a script world of its own, which no
// page script and no subframe can reach (page_channel.js). Requests get there
// as a DOM event on the top document, which the script of that world listens
// for; the functions used for it are taken now, before any page script could
// replace them.
((ownLabel, requestEvent) => {
  'use strict';
  if (window.voxtari) return;
  const topDocument = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const RequestEvent = CustomEvent;
  const channel = {
    postMessage: (text) => dispatch.call(topDocument, new RequestEvent(requestEvent, { detail: text })),
  };

  const pending = new Map();
  const listeners = new Map(); // listener id -> { name, handler }
  const shortcuts = new Map(); // accelerator -> { press, release }
  let nextId = 1;

  function request(kind, fields) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      channel.postMessage(JSON.stringify(Object.assign({ id, kind }, fields)));
    });
  }

  function receive(message) {
    if (message.kind === 'reply') {
      const waiter = pending.get(message.id);
      if (!waiter) return;
      pending.delete(message.id);
      if ('error' in message) waiter.reject(message.error);
      else waiter.resolve(message.ok);
    } else if (message.kind === 'event') {
      for (const [id, listener] of Array.from(listeners)) {
        if (listener.name !== message.event) continue;
        try {
          listener.handler({ event: message.event, windowLabel: message.windowLabel, payload: message.payload, id });
        } catch (error) {
          console.error(error);
        }
      }
    } else if (message.kind === 'shortcut' || message.kind === 'shortcut.release') {
      const handlers = shortcuts.get(message.accelerator);
      const handler = handlers && (message.kind === 'shortcut' ? handlers.press : handlers.release);
      if (handler) handler(message.accelerator);
    }
  }

  function windowHandle(label) {
    const op = (name) => () => request('window', { label, op: name });
    return Object.freeze({
      label,
      hide: op('hide'),
      show: op('show'),
      unminimize: op('unminimize'),
      setFocus: op('setFocus'),
      startDragging: op('startDragging'),
    });
  }

  Object.defineProperty(window, '__voxtariReceive', { value: receive });
  Object.defineProperty(window, 'voxtari', {
    value: Object.freeze({
      invoke: (command, args) => request('invoke', { command, args: args === undefined ? {} : args }),
      event: Object.freeze({
        listen(name, handler) {
          const id = nextId++;
          listeners.set(id, { name, handler });
          return Promise.resolve(() => listeners.delete(id));
        },
        emit: (name, payload) => request('emit', { event: name, payload: payload === undefined ? null : payload }),
      }),
      globalShortcut: Object.freeze({
        // `onRelease`, optional, is called when the keys of a press come up
        // again, where the desktop reports it; the command line's toggle
        // presses without a release.
        register(accelerator, handler, onRelease) {
          // The handler stays even when the system refuses the keys: the
          // command line's toggle presses the shortcut all the same.
          const keep = () => shortcuts.set(accelerator, { press: handler, release: onRelease });
          return request('shortcut.register', { accelerator }).then(keep, (error) => {
            keep();
            throw error;
          });
        },
        unregister(accelerator) {
          return request('shortcut.unregister', { accelerator }).then(() => {
            shortcuts.delete(accelerator);
          });
        },
      }),
      window: Object.freeze({
        current: () => windowHandle(ownLabel),
        get: (label) => request('window.exists', { label }).then((exists) => (exists ? windowHandle(label) : null)),
      }),
    }),
  });
})(__VOXTARI_LABEL__, __VOXTARI_REQUEST_EVENT__);
