#!/usr/bin/env bash
# install_check.sh BUILD_DIR SOURCE_DIR VERSION: installs the build below a DESTDIR and checks what
# lands there: exactly the paths of the README's install section, nothing outside the prefix, a
# launcher entry and metadata that pass their validators, and the icon at each of its sizes. Then
# uninstalls as `make uninstall` does: nothing of ours stays, folders that were there before do.
set -euo pipefail
build="$1"
source="$2"
version="$3"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
stage="$scratch"

stage="$stage/root"
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
root="$stage$prefix"
theirs=(lib/other share/doc)
for dir in "${theirs[@]}"; do mkdir -p "$root/$dir"; done
DESTDIR="$stage" cmake --install "$build" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }

outside="$(cd "$stage" && find . \( -type f -o -type l \) ! -path ".$prefix/*")"
[ -z "$outside" ] || fail "installed outside the prefix $prefix: $outside"

installed="$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)"
listed="$(sed -n '/^## Install$/,/^## [^I]/p' "$source/README.md" | grep -o '`\(bin\|share\|lib\|libexec\|etc\)/[^` ]*`' |
    tr -d '`' | LC_ALL=C sort -u)"
if [ "$installed" != "$listed" ]; then
    fail "the README's install section and the installed files differ (< installed, > listed):"
    diff <(echo "$installed") <(echo "$listed") || true
fi

app=space.zemcorp.nuvek
desktop="$root/share/applications/$app.desktop"
metainfo="$root/share/metainfo/$app.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate $metainfo"
grep -qx "Exec=$prefix/bin/nuvek" "$desktop" || fail "the launcher does not start $prefix/bin/nuvek"
grep -qx "Icon=$app" "$desktop" || fail "the launcher's icon is not $app"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata does not name release $version"
[ -x "$root/bin/nuvek" ] || fail "bin/nuvek is not executable"

for size in 16 24 32 48 64 128 256 512; do
    png="$root/share/icons/hicolor/${size}x${size}/apps/$app.png"
    got="$(identify -format '%m %w %h' "$png" 2>/dev/null || true)"
    [ "$got" = "PNG $size $size" ] || fail "$png is '$got', not a $size x $size PNG"
done
cmp -s "$source/pages/nuvek.svg" "$root/share/icons/hicolor/scalable/apps/$app.svg" ||
    fail "the scalable icon is not the logo"

if DESTDIR="$stage" "$source/scripts/uninstall" "$build" >"$scratch/uninstall.log" 2>&1; then
    left="$(cd "$stage" && find . -type f -o -type l -o -name '*nuvek*')"
    [ -z "$left" ] || fail "the uninstall left: $left"
    for dir in "${theirs[@]}"; do
        [ -d "$root/$dir" ] || fail "the uninstall removed $dir, which was there before the install"
    done
else
    cat "$scratch/uninstall.log"
    fail "the uninstall failed"
fi

finish install-check "$(echo "$installed" | wc -l) files"
