'use strict';
// Page state of the main window, shared by the page's scripts. It lives for the
// page's life only; nothing here is stored.

const vx = window.voxtari;

// True while the main window is hidden and the overlay pill stands in for it.
let overlayMode = false;
// True while the pill is shown beside a main window that has lost the keyboard
// to another application (Wayland, where a minimise is never reported).
let overlayBeside = false;
// The account service's sign-in record, or null (filled by account.js).
let currentAccount = null;

// A rejected page-interface call carries its error as a text; anything else is
// turned into one so that the log always shows something readable.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
