#!/usr/bin/env bash
# The layers include downwards only: nothing includes app/ (the roof), core/
# includes nothing of ours above it, and the portable code names no desktop
# or sound-server header, nor a desktop mechanism in its code.
set -u
root=$1
cd "$root" || exit 1
failed=0
report() { echo "FAIL: $1"; echo "$2"; failed=1; }

found=$(grep -rn --include='*.h' --include='*.cpp' '#include "app/' \
  audio speech pipeline history settings shell updater platform core cli hub dictation 2>/dev/null)
[ -z "$found" ] || report "a subsystem includes the program's roof (app/)" "$found"

found=$(grep -rn --include='*.h' --include='*.cpp' -E '#include "(audio|pipeline|shell|updater|platform|app|cli|dictation)/' core)
[ -z "$found" ] || report "core/ includes a layer above it" "$found"

# The hub's folder stands on the core and the platform interfaces only.
found=$(grep -rn --include='*.h' --include='*.cpp' -E '#include "(audio|pipeline|history|settings|shell|updater|app|cli|platform/(linux|windows))/' hub)
[ -z "$found" ] || report "hub/ includes more than core/ and the platform interfaces" "$found"

# The dictation's controller stands on the ground floor alone: what it drives
# is handed to it, so it runs the same with or without a web view.
found=$(grep -rn --include='*.h' --include='*.cpp' -E '#include "[a-z_]+/' dictation |
  grep -vE '#include "(core|dictation)/')
[ -z "$found" ] || report "dictation/ includes something other than core/" "$found"

# The engine stands on the ground floor and the OS interfaces only
# (platform/*.h, never an implementation in platform/<os>/), and nothing
# beneath it reaches up to it.
found=$(grep -rn --include='*.h' --include='*.cpp' -E '#include "[a-z_]+/' speech |
  grep -vE '#include "(core|speech)/|#include "platform/[a-z_]+\.h"')
[ -z "$found" ] || report "speech/ includes something other than core/ and platform/*.h" "$found"
found=$(grep -rn --include='*.h' --include='*.cpp' '#include "speech/' core platform audio)
[ -z "$found" ] || report "a layer beneath the engine includes speech/" "$found"

# Platform code lives in platform/<os>/ (POSIX-wide code in platform/posix/)
# and shell/<engine>/; the stubs in */unimplemented/ are portable. core/ keeps
# its few per-system files beside the portable ones, named *_posix /
# *_windows.
portable=$(find core audio speech pipeline history settings updater shell platform hub dictation -name '*.h' -o -name '*.cpp' |
  grep -Ev '^(platform|shell)/(linux|posix|windows)/' | grep -Ev '^core/[a-z_]+_(posix|windows)\.cpp$')
found=$(grep -nE '#include <(gtk/|gdk/|glib|gio/|webkit|X11/|xcb/|pulse/|wayland|windows\.h|curl/|winhttp\.h)' $portable)
[ -z "$found" ] || report "portable code includes a platform header" "$found"

# The history stands on the ground floor and the OS interfaces only; the
# settings also on the pipeline, whose transcription services they choose
# and configure. Nothing beneath them reaches up to them.
found=$(grep -rn --include='*.h' --include='*.cpp' -E '#include "[a-z_]+/' history |
  grep -vE '#include "(core|history)/|#include "platform/[a-z_]+\.h"')
[ -z "$found" ] || report "history/ includes something other than core/ and platform/*.h" "$found"
found=$(grep -rn --include='*.h' --include='*.cpp' -E '#include "[a-z_]+/' settings |
  grep -vE '#include "(core|settings|pipeline)/|#include "platform/[a-z_]+\.h"')
[ -z "$found" ] || report "settings/ includes something other than core/, pipeline/ and platform/*.h" "$found"
found=$(grep -rn --include='*.h' --include='*.cpp' -E '#include "(history|settings)/' \
  core platform audio speech pipeline hub)
[ -z "$found" ] || report "a layer beneath the settings and the history includes them" "$found"

# Portable code names no desktop mechanism (X11, Wayland, the desktop
# portal, GTK, GLib, WebKit) in its code; comments and texts may: which of
# them a session gets is the Linux desktop's own choice (shell/linux).
mechanism='[Xx]11|[Xx]cb|XTest|[Ww]ayland|wlroots|[Pp]ortal|\b(Gtk|Gdk|WebKit|GDBus|GVariant|GError|GMainLoop)[A-Za-z]*|\bg(boolean|pointer|char)\b'
named=$(find core audio speech pipeline history settings updater shell platform hub app cli \
  -name '*.h' -o -name '*.cpp' | grep -Ev '^(platform|shell)/(linux|posix|windows)/' | sort |
  while read -r file; do
    # Code only: string literals and comments are blanked first.
    sed -E -e 's/"([^"\\]|\\.)*"/""/g' -e 's#//.*##' "$file" | grep -nE "$mechanism" |
      sed "s#^#$file:#"
  done)
found=$(printf '%s\n' "$named" | grep -v '^$')
[ -z "$found" ] || report "portable code names a desktop mechanism" "$found"

[ "$failed" = 0 ] && echo "ok: the layers include downwards only"
exit "$failed"
