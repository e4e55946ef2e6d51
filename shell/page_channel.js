// Injected at document start into the top frame of our pages, in the script
// world that alone holds the page message handler: page scripts run in
// another world, and subframes get no script in this one, so nothing but this
// listener can post. It hands on the page interface's requests (strings
// only) as they are; the bridge checks them. Each web view engine puts the
// expression that names its message handler in place of
// __VOXTARI_MESSAGE_HANDLER__ (WebKit: its messageHandlers entry in this
// world).
((handler, requestEvent) => {
  'use strict';
  if (!handler) return;
  document.addEventListener(requestEvent, (event) => {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  });
})(__VOXTARI_MESSAGE_HANDLER__, __VOXTARI_REQUEST_EVENT__);
