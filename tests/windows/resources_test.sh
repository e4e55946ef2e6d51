#!/usr/bin/env bash
# The program files' resources as the linker wrote them and the system reads
# them: voxtari.exe a windowed (GUI) program, voxtari-cli.exe a console one,
# both with an icon group, version information and a manifest; the
# manifest's settings; the version strings in Japanese and English.
# Usage: resources_test.sh OBJDUMP WINE_RUN VERSION_PROBE VERSION VOXTARI_EXE VOXTARI_CLI_EXE
set -uo pipefail
objdump=$1 wine_run=$2 probe=$3 version=$4 program=$5 cli=$6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for file in "$program" "$cli"; do
  name=$(basename "$file")
  headers=$("$objdump" -p "$file") || { fail "$name: objdump cannot read it"; continue; }
  subsystem=$(awk '$1 == "Subsystem" {print $2}' <<<"$headers")
  wanted=00000002
  [ "$name" = voxtari-cli.exe ] && wanted=00000003
  [ "$subsystem" = "$wanted" ] || fail "$name: subsystem $subsystem, not $wanted"
  grep -q 'Resource Directory \[\.rsrc\]' <<<"$headers" || fail "$name: no resource directory"
  # The type table's entries: 0x0e the icon group, 0x10 the version, 0x18 the manifest.
  types=$(sed -n '/^The .rsrc Resource Directory/,$p' <<<"$headers" |
    awk '/^0[0-9a-f]+  *Entry: ID:/ && $0 !~ /^0[0-9a-f]+    / {print $4}' | tr -d ',' | sort -u | tr '\n' ' ')
  for type in 0x00000e 0x000010 0x000018; do
    [[ " $types" == *" $type "* ]] || fail "$name: no resource of type $type among: $types"
  done
  manifest=$(wrestool -x --raw --type=24 --name=1 "$file" 2>/dev/null | tr -d '\0')
  for setting in 'level="asInvoker"' 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
    '>PerMonitorV2, PerMonitor</dpiAwareness>' '>true/pm</dpiAware>'; do
    [[ "$manifest" == *"$setting"* ]] || fail "$name: the manifest lacks $setting"
  done
done

check_strings() {
  local file=$1 ja=$2 en=$3 name
  name=$(basename "$file")
  local seen
  seen=$(timeout 120 "$wine_run" "$probe" "$(winepath -w "$file" 2>/dev/null || echo "$file")" | tr -d '\r') ||
    { fail "$name: the version probe failed: $seen"; return; }
  local wanted="version ${version}.0
0411 ProductName=Voxtari
0411 CompanyName=Voxtari
0411 FileDescription=$ja
0411 FileVersion=$version
0411 ProductVersion=$version
0411 OriginalFilename=$name
0409 ProductName=Voxtari
0409 CompanyName=Voxtari
0409 FileDescription=$en
0409 FileVersion=$version
0409 ProductVersion=$version
0409 OriginalFilename=$name"
  [ "$seen" = "$wanted" ] || fail "$name: the version information reads
$seen
not
$wanted"
}
check_strings "$program" "Voxtari 音声入力" "Voxtari voice input"
check_strings "$cli" "Voxtari コマンドライン" "Voxtari command line"

[ "$failures" -eq 0 ] && echo "ok: both programs carry their subsystem, icon, version and manifest"
exit $((failures > 0))
