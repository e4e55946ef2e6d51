// Listens from the page's start, as the program's pill does: what reaches it
// before this ran would be lost to it.
window.heard = [];
window.voxtari.event.listen('overlay-status', (e) => window.heard.push(e.payload));
