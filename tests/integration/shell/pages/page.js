// The test page's own script, served from our scheme like the program's.
window.pageScriptRan = true;
