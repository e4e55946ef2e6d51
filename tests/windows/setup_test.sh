#!/usr/bin/env bash
# The setup program under wine, in a wine prefix made for this test alone: a
# silent install puts the programs, the uninstaller, the Start-menu entry and
# the uninstall entry in place, and the installed program runs; the update's
# passive arguments (/P /R /NS) install over it without making the shortcut
# again; the silent uninstall leaves no file and no registry value behind,
# keeping the user's settings and history unless told to remove them.
# Usage: setup_test.sh WINE_RUN SETUP.exe VERSION
set -uo pipefail
wine_run=$1
setup=$2
version=$3

prefix=$(mktemp -d)
export WINEPREFIX=$prefix
cleanup() {
  # Only this test's prefix: its wine server and whatever runs under it.
  wineserver -k 2>/dev/null
  rm -rf "$prefix" "$prefix".*
}
trap cleanup EXIT

scene="a fresh prefix"
fail() {
  echo "FAIL ($scene): $*"
  exit 1
}
run() { timeout 120 "$wine_run" "$@"; }
settle() { timeout 120 wineserver -w; }
# A Windows folder (by its variable) as a path here.
folder() { winepath -u "$(run cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null | sed 's#/$##'; }
registry() { run reg query "$@" >/dev/null 2>&1; }
files() { (cd "$prefix/drive_c" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -print | sort); }

# Making the prefix has wine say much about what it lacks.
run cmd /c exit 0 2>"$prefix.boot" || fail "wine does not start: $(cat "$prefix.boot")"
settle
local_data=$(folder LOCALAPPDATA)
roaming=$(folder APPDATA)
[ -d "$local_data" ] && [ -d "$roaming" ] || fail "no application data folders: $local_data $roaming"
program_dir=$local_data/Programs/Voxtari
shortcut=$roaming/Microsoft/Windows/Start\ Menu/Programs/Voxtari.lnk
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Voxtari'
files >"$prefix.before"

scene="silent install"
run "$setup" /S || fail "the setup program failed"
settle
for file in voxtari.exe voxtari-cli.exe uninstall.exe; do
  [ -f "$program_dir/$file" ] || fail "no $file in $program_dir"
done
[ -f "$shortcut" ] || fail "no Start-menu entry"
for value in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString InstallLocation; do
  registry "$uninstall_key" /v "$value" || fail "no $value in the uninstall entry"
done
shown=$(run reg query "$uninstall_key" /v DisplayVersion | tr -d '\r')
[[ "$shown" == *"$version"* ]] || fail "the uninstall entry says: $shown"
said=$(run "$program_dir/voxtari.exe" --version | tr -d '\r')
[ "$said" = "Voxtari $version" ] || fail "the installed voxtari.exe --version printed '$said'"
said=$(run "$program_dir/voxtari-cli.exe" --help | tr -d '\r')
[[ "$said" == "Usage: voxtari-cli transcribe"* ]] || fail "the installed voxtari-cli.exe --help printed '$said'"

scene="the update's passive install"
if [ -n "${DISPLAY:-}" ]; then
  rm -f "$shortcut"
  printf 'old' >"$program_dir/voxtari-cli.exe"
  # Wine's process trace shows the program's start (/R), whatever the
  # program does then; it is ended with everything else in this prefix.
  WINEDEBUG=+process run "$setup" /P /R /NS 2>"$prefix.trace" || fail "the setup program failed"
  grep -q 'CreateProcessInternalW app .* cmdline L"\\"C:\\\\users\\\\.*\\\\Programs\\\\Voxtari\\\\voxtari.exe\\""$' "$prefix.trace" ||
    fail "/R did not start the installed program: $(grep CreateProcessInternalW "$prefix.trace")"
  wineserver -k 2>/dev/null
  settle
  [ "$(head -c 3 "$program_dir/voxtari-cli.exe")" != old ] || fail "the programs were not replaced"
  [ ! -e "$shortcut" ] || fail "/NS made the Start-menu entry again"
else
  echo "(the passive install's progress window needs the test desktop: not run)"
fi

scene="the user's data"
mkdir -p "$roaming/Voxtari" "$local_data/Voxtari"
echo '{}' >"$roaming/Voxtari/settings.json"
echo 'history' >"$local_data/Voxtari/history.sqlite3"

scene="silent uninstall"
run "$program_dir/uninstall.exe" /S || fail "the uninstaller failed"
# It runs on from a copy of itself in the temporary folder.
settle
[ ! -e "$program_dir" ] || fail "left behind: $(cd "$program_dir" && ls -A)"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is left"
registry "$uninstall_key" && fail "the uninstall entry is left"
[ -f "$roaming/Voxtari/settings.json" ] && [ -f "$local_data/Voxtari/history.sqlite3" ] ||
  fail "a silent uninstall removed the user's settings or history"

scene="silent uninstall removing the user's data"
run "$setup" /S || fail "the setup program failed"
settle
run "$program_dir/uninstall.exe" /S /DELETEUSERDATA || fail "the uninstaller failed"
settle
files >"$prefix.after"
diff "$prefix.before" "$prefix.after" >"$prefix.diff" || fail "files left behind: $(cat "$prefix.diff")"
registry "$uninstall_key" && fail "the uninstall entry is left"
wineserver -w
grep -il voxtari "$prefix"/*.reg && fail "the registry still names Voxtari: $(grep -i voxtari "$prefix"/*.reg)"
echo "ok: installed silently and passively, ran, and uninstalled without a trace"
