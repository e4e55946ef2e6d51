'use strict';
// The account panel. Until account support lands nobody is ever signed in, so
// stop_recording always carries a null user id.

// Shows the stored sign-in, if any, and wires the panel; awaited by the start-up.
async function initAccountPanel() {
  currentAccount = null;
}
