#!/usr/bin/env bash
# voxtari.exe under wine: the whole program loads and answers. Without a
# window shell on this system yet, a plain start and `--toggle` end with a
# message that says what is missing, never with a loader failure or a crash.
# Usage: program_start_test.sh WINE_RUN VOXTARI_EXE VERSION
set -uo pipefail
wine_run=$1
program=$2
version=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Arguments, the exit status, and what standard output or standard error must
# hold (a fixed string; standard output must then be exactly that line).
check() {
  local status_wanted=$1 stream=$2 wanted=$3
  shift 3
  local status=0
  timeout 120 "$wine_run" "$program" "$@" >"$work/out" 2>"$work/err" || status=$?
  local seen
  if [ "$stream" = out ]; then
    seen=$(tr -d '\r' <"$work/out")
    [ "$seen" = "$wanted" ] || { echo "FAIL: voxtari $*: printed '$seen', not '$wanted'"; failures=$((failures + 1)); }
  else
    grep -qF -- "$wanted" "$work/err" ||
      { echo "FAIL: voxtari $*: no '$wanted' in:"; cat "$work/err"; failures=$((failures + 1)); }
  fi
  [ "$status" -eq "$status_wanted" ] ||
    { echo "FAIL: voxtari $*: exit status $status, not $status_wanted"; cat "$work/err"; failures=$((failures + 1)); }
}

check 0 out "Voxtari $version" --version
check 1 err "The desktop window is not available on this system"
check 1 err "The toggle command is not available on this system" --toggle
check 2 err "--no-such-option" --no-such-option

[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
