#!/usr/bin/env bash
# API keys in a real Secret Service: gnome-keyring-daemon on the session bus,
# its login keyring unlocked with a test password, in a home of its own. The
# key is stored, read back by a second run, and found in no file of ours, no
# view of the page and no output line. Then with no Secret Service on the bus
# the key is kept for the run and the view carries the note.
set -u
probe=$1
work=$(mktemp -d)
keyring_pid=
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run inside scripts/with-desktop)"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_DATA_HOME"
key="sk-keyring-test-$$-$RANDOM"
out=$work/out.txt

# --replace: a program that ran earlier on this bus may have had a locked
# daemon started by D-Bus activation, which would ask for a password.
printf '%s' "test password" |
  gnome-keyring-daemon --replace --foreground --unlock --components=secrets >"$work/daemon.txt" 2>&1 &
keyring_pid=$!
# Ours, not the one it replaces, must own the name before the first call.
secrets_owner_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
    sed -n 's/.*uint32 \([0-9]*\).*/\1/p'
}
for _ in $(seq 100); do
  [ "$(secrets_owner_pid)" = "$keyring_pid" ] && break
  sleep 0.1
done
[ "$(secrets_owner_pid)" = "$keyring_pid" ] || fail "the test keyring did not take the bus name"

"$probe" set-key openai "$key" >>"$out" 2>&1 || { cat "$out"; fail "set-key"; }
grep -q '"openai":"keyring"' "$out" || { cat "$out"; fail "the key is not in the keyring"; }
"$probe" view >"$work/view.txt" 2>>"$out" || fail "view"
cat "$work/view.txt" >>"$out"
grep -q '"openai":"keyring"' "$work/view.txt" || { cat "$out"; fail "a second run does not find the key"; }
"$probe" has-key openai "$key" >>"$out" 2>&1 || { cat "$out"; fail "a second run reads another key"; }

file=$XDG_CONFIG_HOME/voxtari/settings.json
[ -f "$file" ] || fail "no settings file"
[ "$(stat -c %a "$file")" = 600 ] || fail "settings file mode $(stat -c %a "$file")"
grep -rqF -- "$key" "$XDG_CONFIG_HOME" && fail "the key is in the settings folder"
grep -qF -- "$key" "$out" && fail "the key is in the output"
grep -qF -- "$key" "$work/daemon.txt" && fail "the key is in the daemon's output"

# No Secret Service: a bus address where nothing listens.
DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus "$probe" set-key compatible "$key" >"$work/none.txt" 2>&1 ||
  { cat "$work/none.txt"; fail "set-key without a keyring"; }
grep -q '"compatible":"session"' "$work/none.txt" || { cat "$work/none.txt"; fail "not kept for the run"; }
grep -q 'キーリングが使えないため、API キーはこの実行中だけ保持します' "$work/none.txt" ||
  fail "no note for the panel"
grep -q '^API key not stored in the keyring (kept for this run only): ' "$work/none.txt" ||
  { cat "$work/none.txt"; fail "no line on standard error"; }
grep -qF -- "$key" "$work/none.txt" && fail "the key is in the output without a keyring"
grep -rqF -- "$key" "$XDG_CONFIG_HOME" && fail "the key is in the settings folder"
echo "ok: the key lives in the keyring, or for the run without one, and nowhere else"
