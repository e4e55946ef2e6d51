# Sourced by the desktop tests that drive the main window's sidebar. Needs
# from the caller: $main (the main window's X id), $work (a scratch folder),
# wait_for SECONDS COMMAND... and fail TEXT.

# tab_shown Y: the sidebar button at height Y of the main window is drawn
# highlighted (#27272a), as the page draws the open tab's button.
tab_shown() {
  import -window "$main" "$work/tab.png" 2>/dev/null &&
    [ "$(convert "$work/tab.png" -format "%[fx:abs(p{12,$1}.r*255-39)<6 && abs(p{12,$1}.b*255-42)<6]" info:)" = 1 ]
}

# open_tab Y: clicks that button until the page shows its tab. A click that
# lands while a window just given back is still being set up is lost.
open_tab() {
  local try
  for try in 1 2 3 4 5; do
    xdotool mousemove --window "$main" 24 "$1" click 1
    wait_for 3 tab_shown "$1" && return 0
  done
  fail "the sidebar button at height $1 did not open its tab"
}
