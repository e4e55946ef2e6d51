#!/usr/bin/env bash
# API keys in a real Secret Service: gnome-keyring-daemon on the session bus,
# its login keyring unlocked with a test password, in a home of its own. The
# key is stored, read back by a second run, and found in no file of ours, no
# view of the page and no output line. Then the login keyring is locked and
# its unlock prompt (the system prompter, a window on the test display) left
# unanswered: as many setups at once as the program has workers all end with
# the error, the pool stays free, and once the keyring is opened elsewhere the
# same run uses the key. A removal after a lookup whose prompt the user
# cancelled takes the key out of the keyring. Then with no Secret Service on
# the bus the key is kept for the run and the view carries the note.
set -u
probe=$1
work=$(mktemp -d)
keyring_pid=
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  cat "$work/daemon.txt" 2>/dev/null
  exit 1
}

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -n "${DISPLAY:-}" ] ||
  fail "no session bus or display (run inside scripts/with-desktop)"
for tool in secret-tool xdotool gdbus; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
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

# The login keyring locked, and opened again with its password as a user
# would elsewhere (the daemon's own call for it, over a session).
login=/org/freedesktop/secrets/collection/login
keyring_locked() {
  gdbus call --session --dest org.freedesktop.secrets --object-path $login \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked
}
lock_keyring() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.Lock "[objectpath '$login']" >/dev/null ||
    fail "cannot lock the keyring"
  [ "$(keyring_locked)" = "(<true>,)" ] || fail "the keyring is not locked"
}
unlock_keyring() {
  /usr/bin/python3 - "test password" "$login" <<'PY' || fail "cannot unlock the keyring"
import sys
import dbus
bus = dbus.SessionBus()
daemon = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
_, session = dbus.Interface(daemon, "org.freedesktop.Secret.Service").OpenSession(
    "plain", dbus.String("", variant_level=1))
secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(sys.argv[1].encode()),
                      "text/plain"), signature="oayays")
dbus.Interface(daemon, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface") \
    .UnlockWithMasterPassword(dbus.ObjectPath(sys.argv[2]), secret)
PY
  [ "$(keyring_locked)" = "(<false>,)" ] || fail "the keyring is still locked"
}
# Waits up to $2 tenths of a second for a line matching $1 in file $3.
wait_for_line() {
  for _ in $(seq "$2"); do
    grep -q "$1" "$3" && return 0
    sleep 0.1
  done
  return 1
}
# The system prompter's windows on the test display.
prompt_windows() { xdotool search --onlyvisible --class gcr-prompter 2>/dev/null; }
probe_pid=
trap '[ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null; cleanup' EXIT

"$probe" set-key compatible "$key" >>"$out" 2>&1 || { cat "$out"; fail "set-key compatible"; }
lock_keyring
runs=$work/dictations.txt
"$probe" dictations compatible "$key" >"$runs" 2>&1 &
probe_pid=$!
wait_for_line '^pool free' 600 "$runs" || { cat "$runs"; fail "the setups did not end: the pool is stuck"; }
[ "$(grep -c '^setup failed: API キーをキーリングから読めません: ' "$runs")" = 4 ] ||
  { cat "$runs"; fail "not every setup ended with the key's error"; }
[ "$(grep -c '^API key unavailable: ' "$runs")" = 1 ] ||
  { cat "$runs"; fail "the reason is not on standard error once"; }
for _ in $(seq 100); do
  [ -n "$(prompt_windows)" ] && break
  sleep 0.1
done
[ -n "$(prompt_windows)" ] || { cat "$runs"; fail "no unlock prompt is up"; }
[ "$(keyring_locked)" = "(<true>,)" ] || fail "the keyring opened by itself"
unlock_keyring
wait "$probe_pid"
status=$?
probe_pid=
[ "$status" = 0 ] || { cat "$runs"; fail "the key was not used after the unlock"; }
grep -q '^setup without its key' "$runs" && { cat "$runs"; fail "a setup without its key"; }
grep -qF -- "$key" "$runs" && fail "the key is in the output"

# A removal after a lookup that failed: the user cancels every unlock prompt
# (Escape in the prompter's window on the test display), opens the keyring
# elsewhere, and then presses 削除. The last run's prompt outlived it
# (nothing withdraws a prompt): that one is cancelled first.
cancel_prompt() {
  local window
  window=$(prompt_windows | head -n 1)
  [ -n "$window" ] && xdotool windowactivate --sync "$window" 2>/dev/null || return 1
  sleep 0.3
  xdotool key Escape
}
for _ in $(seq 100); do
  [ -z "$(prompt_windows)" ] && break
  cancel_prompt
  sleep 0.1
done
[ -z "$(prompt_windows)" ] || fail "the last run's prompt cannot be cancelled"
lock_keyring
removal=$work/removal.txt
go=$work/go
"$probe" remove-after openai "$go" >"$removal" 2>&1 &
probe_pid=$!
cancelled=0
for _ in $(seq 300); do
  grep -q '"keys"' "$removal" && [ "$cancelled" -gt 0 ] && break
  cancel_prompt && cancelled=$((cancelled + 1))
  sleep 0.1
done
[ "$cancelled" -gt 0 ] || { cat "$removal"; fail "no unlock prompt was shown"; }
grep -q '"keys"' "$removal" || { cat "$removal"; fail "no view after the cancelled prompt"; }
unlock_keyring
touch "$go"
wait "$probe_pid"
status=$?
probe_pid=
[ "$status" = 0 ] || { cat "$removal"; fail "the removal failed"; }
grep -q '"openai":"none"' "$removal" || { cat "$removal"; fail "the view after 削除"; }
left=$(secret-tool lookup name openai-api-key xdg:schema org.voxtari.Voxtari.Secret)
[ -z "$left" ] || { cat "$removal"; fail "削除 left the key in the keyring"; }
secret-tool lookup name compatible-api-key xdg:schema org.voxtari.Voxtari.Secret >/dev/null ||
  fail "the other service's key went too"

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
