#!/usr/bin/env bash
# packager_check.sh SOURCE_DIR WORK_DIR VERSION: the packager's build of the README's install section,
# its cmake commands run as written (its build folder `build` and its DESTDIR put below WORK_DIR,
# which is emptied first) with no compiler, build type or flags in the environment, as on a fresh
# machine. Then reads back from the installed files:
# - the layout (install_check.sh on that build);
# - clang built it, with optimisation;
# - hardening: position-independent executable, full RELRO with immediate binding, stack protector,
#   _FORTIFY_SOURCE at the level the configuration found (3 where the C library takes it), and the
#   host's compiler and flags emitting the checked calls on a probe (the checks that the host and
#   the module import are shown: clang 14 with glibc 2.36 checks only the string and memory
#   functions that it knows itself, and none where it proves the size in bounds);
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
commands="$(readme_packager_commands "$source_dir")"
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
    checks="$(readelf --dyn-syms -W "$elf" | grep -oE '__[a-z0-9_]+_chk\b' | sort -u | tr '\n' ' ' || true)"
    fortified+="$name: ${checks:-none}; "
    unused="$(ldd -u "$elf" 2>&1 | grep -E '^[[:space:]]+/' || true)"
    [ -z "$unused" ] || fail "$name names libraries it does not use:$(tr -s ' \t\n' ' ' <<<"$unused")"
done
if [ -f "$host" ]; then
    readelf -dW "$host" | grep -Eq '\(FLAGS_1\) +Flags:.* PIE' || fail "bin/nuvek is not a PIE executable"
    fortify=2
    grep -qx 'NUVEK_FORTIFY_SOURCE_3:INTERNAL=1' "$work/build/CMakeCache.txt" && fortify=3
    grep -q -- " -D_FORTIFY_SOURCE=$fortify " <<<"$host_compile" ||
        fail "the host is not compiled with _FORTIFY_SOURCE=$fortify: $host_compile"
    # A fixed-size destination is checked at every level, one sized at run time at level 3 only.
    cat >"$scratch/probe.cpp" <<'PROBE'
#include <cstdlib>
#include <cstring>
char fixed[16];
void copy(const char* from, std::size_t length) { std::memcpy(fixed, from, length); }
char* fill(std::size_t size, std::size_t length) {
    auto* to = static_cast<char*>(std::malloc(size));
    std::memset(to, 0, length);
    return to;
}
PROBE
    compiler="$(sed -E 's/^ *"command": "([^ ]+) .*/\1/' <<<"$host_compile")"
    read -ra flags <<<"$(grep -oE ' (-O[^ ]*|-[DU]_FORTIFY_SOURCE[^ ]*|-f[^ ]+|-std=[^ ]+)' <<<"$host_compile" | tr '\n' ' ')"
    if "$compiler" "${flags[@]}" -c "$scratch/probe.cpp" -o "$scratch/probe.o"; then
        checked="$(nm -u "$scratch/probe.o")"
        grep -qw '__memcpy_chk' <<<"$checked" || fail "the host's flags do not check a copy into a fixed-size array"
        if [ "$fortify" = 3 ]; then
            grep -qw '__memset_chk' <<<"$checked" || fail "the host's flags do not check an object sized at run time"
        fi
    else
        fail "the probe does not compile with the host's flags: $compiler ${flags[*]}"
    fi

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

finish packager-check "checked functions imported: ${fortified%; }"
