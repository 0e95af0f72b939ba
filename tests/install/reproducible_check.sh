#!/usr/bin/env bash
# reproducible_check.sh SOURCE_DIR WORK_DIR: the README's packager commands with Debian's flags
# (dpkg-buildflags, CPPFLAGS inside CFLAGS and CXXFLAGS as debhelper passes them) in two copies of
# the source at different paths below WORK_DIR, each in its own folder as a packager runs them. The
# two installs must be the same byte for byte: no build path may reach an installed file.
set -euo pipefail
source_dir="$1"
work="$2"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"

command -v dpkg-buildflags >/dev/null || { fail "dpkg-buildflags (dpkg-dev) is not installed"; finish reproducible-check; }
commands="$(readme_packager_commands "$source_dir")"
if [ "$(wc -l <<<"$commands")" -ne 3 ] || ! grep -Eq '^DESTDIR=[^ ]+ cmake --install' <<<"$commands"; then
    printf 'FAIL: the README does not give configure, build and a DESTDIR install:\n%s\n' "$commands"
    exit 1
fi

rm -rf "$work"
copies=("$work/one/nuvek" "$work/second-copy/src")
for copy in "${copies[@]}"; do
    mkdir -p "$copy"
    run="$(sed -E "s#^DESTDIR=[^ ]+ #DESTDIR=${copy%/*}/stage #" <<<"$commands")"
    # The files of the checkout, without its build folders.
    if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        (cd "$source_dir" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$copy"
    else
        tar -C "$source_dir" --exclude=./build -cf - . | tar -xf - -C "$copy"
    fi
    # ccache without a base folder, so that an object comes from a compile in this very folder and
    # a path written into it stays visible.
    if ! (cd "$copy" && cppflags="$(dpkg-buildflags --get CPPFLAGS)" &&
        env -u CC -u CXX -u CMAKE_GENERATOR -u CMAKE_BUILD_TYPE CCACHE_BASEDIR= \
            CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
            LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
            bash -euo pipefail -c "$run") >"$copy.log" 2>&1; then
        tail -n 60 "$copy.log"
        fail "the packager commands failed in $copy (all of it in $copy.log)"
        finish reproducible-check
    fi
done

one="${copies[0]%/*}/stage"
two="${copies[1]%/*}/stage"
listed() { (cd "$1" && find . -printf '%y %m %P\n' | LC_ALL=C sort); }
if ! diff <(listed "$one") <(listed "$two"); then
    fail "the two installs hold different files or modes (< $one, > $two)"
fi
count=0
while IFS= read -r -d '' file; do
    count=$((count + 1))
    [ -f "$two/$file" ] || continue
    if ! cmp "$one/$file" "$two/$file"; then
        fail "$file differs between the builds in ${copies[0]} and ${copies[1]}"
        leaked="$(strings -a "$two/$file" | grep -F -- "${copies[1]}" | sort -u | head -n 5 || true)"
        [ -z "$leaked" ] || printf 'the path of its build in it:\n%s\n' "$leaked"
    fi
done < <(cd "$one" && find . -type f -printf '%P\0')

finish reproducible-check "$count files alike"
