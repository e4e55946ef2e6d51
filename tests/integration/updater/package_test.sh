#!/usr/bin/env bash
# Makes the Debian package as the README says, on a fresh clone of this
# checkout's commit with nothing built (git clone, then scripts/package),
# and checks what dpkg reads from it: its fields, its files, and the first
# bytes by which the updater recognises a Debian package.
# Usage: package_test.sh <source folder>
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  echo "skipped: $source_dir is no git checkout to clone"
  exit 77
fi
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
  echo "note: the package is made from the last commit; uncommitted changes are not in it"
fi
git clone --quiet --no-hardlinks "$source_dir" "$work/clone" || fail "git clone"
"$work/clone/scripts/package" >"$work/package.out" 2>"$work/package.log" ||
  { tail -n 40 "$work/package.log"; fail "scripts/package on a fresh clone"; }
package=$work/clone/$(tail -n 1 "$work/package.out")
[ -f "$package" ] || fail "scripts/package named '$(tail -n 1 "$work/package.out")', which is no file"
version=$(sed -n 's/^project(voxtari VERSION \([0-9.]*\).*/\1/p' "$work/clone/CMakeLists.txt")
[[ $(basename "$package") == "voxtari_${version}_amd64.deb" ]] || fail "package named $(basename "$package")"

dpkg-deb -I "$package" >"$work/info" || fail "dpkg-deb -I cannot read the package"
field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = voxtari ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libpulse0 libcurl4 libsodium23 libzip4; do
  field Depends | grep -q "$library" || fail "Depends lacks $library: $(field Depends)"
done
field Recommends | grep -q pkexec || fail "Recommends lacks pkexec"
if field Description | grep -q ';'; then fail "the description holds a list separator"; fi

dpkg-deb -c "$package" | awk '{print $6}' >"$work/files"
helper=/usr/libexec/voxtari/voxtari-update-helper
action=/usr/share/polkit-1/actions/org.voxtari.update-helper.policy
for file in ./usr/bin/voxtari ./usr/bin/voxtari-cli ".$helper" ".$action" \
  ./usr/share/applications/voxtari.desktop \
  ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,256x256}/apps/voxtari.png; do
  grep -qx "$file" "$work/files" || fail "the package lacks $file"
done

mkdir "$work/root"
dpkg-deb -x "$package" "$work/root"
[ -x "$work/root/usr/bin/voxtari" ] || fail "the program is not executable"
[ -x "$work/root/usr/bin/voxtari-cli" ] || fail "the command-line transcriber is not executable"
[ -x "$work/root$helper" ] || fail "the update helper is not executable"
# The helper runs as root: only root may replace it.
[ "$(dpkg-deb -c "$package" | awk -v f=".$helper" '$6 == f {print $1, $2}')" = "-rwxr-xr-x root/root" ] ||
  fail "the update helper's mode or owner: $(dpkg-deb -c "$package" | grep -F "$helper")"
# polkit lets pkexec run the helper, and only it, for an administrator.
policy=$work/root$action
xmllint --noout "$policy" || fail "the polkit action is no well-formed XML"
dtd=/usr/share/polkit-1/policyconfig-1.dtd
if [ -f "$dtd" ]; then xmllint --noout --dtdvalid "$dtd" "$policy" || fail "the polkit action"; fi
xpath() { xmllint --xpath "string($1)" "$policy"; }
[ "$(xpath '//action/@id')" = org.voxtari.update-helper ] || fail "action id $(xpath '//action/@id')"
[ "$(xpath '//annotate[@key="org.freedesktop.policykit.exec.path"]')" = "$helper" ] ||
  fail "the action names another program: $(xpath '//annotate')"
[ "$(xpath '//defaults/allow_active')" = auth_admin_keep ] || fail "allow_active"
for who in allow_any allow_inactive; do
  [ "$(xpath "//defaults/$who")" = auth_admin ] || fail "$who: $(xpath "//defaults/$who")"
done
entry=$work/root/usr/share/applications/voxtari.desktop
grep -qx 'Exec=voxtari' "$entry" || fail "desktop entry"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
for key in 'Name[ja]' 'GenericName[ja]' 'Comment[ja]'; do
  grep -qF "$key=" "$entry" || fail "the desktop entry has no $key"
done
# A PNG's IHDR holds its width and height as big-endian numbers at bytes 16..23.
png_size() {
  od -An -tu1 -j16 -N8 "$1" |
    awk '{print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8}'
}
for size in 16 24 32 48 64 256; do
  icon="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/voxtari.png"
  [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "icon $size is no PNG"
  [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "icon $size is $(png_size "$icon")"
done

# What the updater looks at: an ar archive whose first member is debian-binary.
[ "$(head -c 21 "$package")" = $'!<arch>\ndebian-binary' ] || fail "first bytes"
echo "package ok: $(basename "$package")"
