#!/usr/bin/env bash
# packager_check.sh SOURCE_DIR WORK_DIR VERSION: the packager's build of the README's install section,
# its cmake commands run as written (its build folder `build` and its DESTDIR put below WORK_DIR,
# which is emptied first) with no compiler, build type or flags in the environment, as on a fresh
# machine. Then reads back from the installed files:
# - the layout (install_check.sh on that build);
# - clang built it, with optimisation;
# - hardening: position-independent executable, full RELRO with immediate binding, stack protector,
#   _FORTIFY_SOURCE in the compile line;
# - every library that the host and the web process module name is used (ldd -u);
# - the libcurl that the host opens at run time is the file of the package the README tells
#   packagers to depend on.
set -euo pipefail
source_dir="$1"
work="$2"
version="$3"
here="$(dirname "$0")"
# shellcheck source=check_lib.sh
source "$here/check_lib.sh"

section="$(sed -n '/^## Install$/,/^## [^I]/p' "$source_dir/README.md")"
commands="$(awk '/^```/ { inside = !inside; next } inside' <<<"$section" | sed 's/[[:space:]]*#.*$//' |
    grep -E '^(DESTDIR=[^ ]+ )?cmake ' || true)"
run="$(sed -E -e "s#(-B|--build|--install) build( |\$)#\\1 $work/build\\2#" \
    -e "s#^DESTDIR=[^ ]+ #DESTDIR=$work/stage #" <<<"$commands")"
if [ "$(grep -c -- "$work/build" <<<"$run")" -ne 3 ] || ! grep -q "^DESTDIR=$work/stage cmake --install" <<<"$run"; then
    printf 'FAIL: the README does not give configure, build and a DESTDIR install of one build folder:\n%s\n' \
        "$commands"
    exit 1
fi
echo "the README's packager commands, as run here:"
echo "$run"

rm -rf "$work"
mkdir -p "$work"
log="$work/build.log"
# A parallel build only to keep the test short; ccache where the caller uses it.
if ! (cd "$source_dir" && env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u CMAKE_GENERATOR \
    -u CMAKE_BUILD_TYPE CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
    bash -euo pipefail -c "$run") >"$log" 2>&1; then
    tail -n 60 "$log"
    fail "the README's packager commands failed (all of it in $log)"
    finish packager-check
fi

"$here/install_check.sh" "$work/build" "$source_dir" "$version" || fail "the packager's install has the wrong layout"

grep -q 'set(CMAKE_CXX_COMPILER_ID "Clang")' "$work"/build/CMakeFiles/*/CMakeCXXCompiler.cmake ||
    fail "the packager's build did not choose clang"
host_compile="$(grep -m1 '"command": .*/src/main\.cpp"' "$work/build/compile_commands.json" || true)"
level="$(grep -oE ' -O[^ ]*' <<<"$host_compile" | tail -n 1 || true)"
case "$level" in
" -O0" | "") fail "the packager's build compiles without optimisation: $host_compile" ;;
esac

prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$work/build/CMakeCache.txt")"
root="$work/stage$prefix"
host="$root/bin/nuvek"
module="$root/lib/nuvek/webprocess/libnuvek-webprocess.so"
fortified=""
for elf in "$host" "$module"; do
    name="${elf#"$root"/}"
    [ -f "$elf" ] || { fail "$name is not installed"; continue; }
    dynamic="$(readelf -dW "$elf")"
    readelf -hW "$elf" | grep -Eq '^ *Type: +DYN ' || fail "$name is not position independent (type DYN)"
    readelf -lW "$elf" | grep -q 'GNU_RELRO' || fail "$name has no RELRO segment"
    grep -Eq '\(FLAGS\) +BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' <<<"$dynamic" || fail "$name binds lazily (no BIND_NOW)"
    symbols="$(readelf --dyn-syms -W "$elf" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')"
    grep -qx '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
    unused="$(ldd -u "$elf" 2>&1 | grep -E '^[[:space:]]+/' || true)"
    [ -z "$unused" ] || fail "$name names libraries it does not use:$(tr -s ' \t\n' ' ' <<<"$unused")"
done
if [ -f "$host" ]; then
    readelf -dW "$host" | grep -Eq '\(FLAGS_1\) +Flags:.* PIE' || fail "bin/nuvek is not a PIE executable"
    # Where clang proves a call's size safe it calls the plain function, so a fortified build need
    # not import any *_chk function: the compile line says it, the symbols are shown.
    grep -q -- ' -D_FORTIFY_SOURCE=[23] ' <<<"$host_compile" || fail "the host is compiled without _FORTIFY_SOURCE"
    fortified="$(readelf --dyn-syms -W "$host" | grep -oE '__[a-z0-9_]+_chk\b' | grep -vx '__stack_chk_fail' | sort -u || true)"

    opened="$(strings -a "$host" | grep -E '^libcurl[a-z-]*\.so\.[0-9]+$' | sort -u)"
    package="$(grep -oE 'depend on `[a-z0-9.+-]+`' <<<"$section" | head -n 1 | tr -d '`' | sed 's/^depend on //')"
    if [ "$(wc -l <<<"$opened")" -ne 1 ] || [ -z "$opened" ]; then
        fail "bin/nuvek does not name one libcurl to open: '$opened'"
    elif [ -z "$package" ]; then
        fail "the README's install section names no package to depend on"
    else
        grep -qF "\`$opened\`" <<<"$section" || fail "the README's install section does not name $opened"
        owner="$(dpkg -S "*/$opened" 2>/dev/null | sed -n 's/^\([^:]*\):.*/\1/p' | sort -u)"
        [ "$owner" = "$package" ] ||
            fail "$opened, which bin/nuvek opens, is of the package '$owner', the README names '$package'"
    fi
fi

finish packager-check "fortified functions imported: ${fortified:-none}"
