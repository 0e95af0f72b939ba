#!/usr/bin/env bash
# configure_check.sh SOURCE_DIR CMAKE: the packaging switches at configure time.
# - BUILD_TESTING=OFF configures the product with GoogleTest and Google Benchmark made unfindable,
#   and its build graph holds the host but no test, benchmark, fuzz target or Node step.
# - GCC 12 stops the configuration with the reason instead of building a broken host.
# - A packager's flags (Debian's dpkg-buildflags) come after the project's own and win.
set -euo pipefail
source="$1"
cmake="$2"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
work="$scratch"

product="$work/product"
if "$cmake" -S "$source" -B "$product" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBUILD_TESTING=OFF -DNUVEK_FUZZ=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/product.log" 2>&1; then
    targets="$(ninja -C "$product" -t targets all)"
    grep -q '^src/nuvek:' <<<"$targets" || fail "BUILD_TESTING=OFF has no nuvek target"
    grep -q '^nuvek_icons:' <<<"$targets" || fail "BUILD_TESTING=OFF has no icons target"
    if grep -E '(^|/)(tests|bench|fuzz)/' <<<"$targets" | grep -q .; then
        fail "BUILD_TESTING=OFF still builds tests, benchmarks or fuzz targets"
    fi
    if grep -Eq 'gtest|gmock|benchmark|[^a-z]node[^a-z_]' "$product/build.ninja"; then
        fail "the build graph of BUILD_TESTING=OFF uses GoogleTest, Google Benchmark or Node"
    fi
    if grep -Eq '^(GTest_DIR|benchmark_DIR|NODE_EXECUTABLE|NUVEK_NODE_EXECUTABLE)[:=]' "$product/CMakeCache.txt"; then
        fail "BUILD_TESTING=OFF looked for a test tool"
    fi
    [ ! -e "$product/CTestTestfile.cmake" ] || fail "BUILD_TESTING=OFF defines tests"
else
    cat "$work/product.log"
    fail "BUILD_TESTING=OFF does not configure"
fi

# Debian's flags as debhelper passes them (CPPFLAGS inside CFLAGS and CXXFLAGS), without a build
# type: their -O2 after the release flags' -O3, their _FORTIFY_SOURCE alone, and the link still binds
# immediately and only as needed.
if command -v dpkg-buildflags >/dev/null; then
    cppflags="$(dpkg-buildflags --get CPPFLAGS)"
    if CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
        LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" "$cmake" -S "$source" -B "$work/debian" -G Ninja \
        -DBUILD_TESTING=OFF >"$work/debian.log" 2>&1; then
        compile="$(grep -m1 '"command": .*/src/main\.cpp"' "$work/debian/compile_commands.json" || true)"
        [ "$(grep -oE ' -O[^ ]*' <<<"$compile" | tail -n 1)" = " -O2" ] || fail "Debian's -O2 is not the last: $compile"
        [ "$(grep -o '_FORTIFY_SOURCE' <<<"$compile" | wc -l)" -eq 1 ] || fail "_FORTIFY_SOURCE twice or not at all: $compile"
        grep -q -- ' -fstack-protector-strong ' <<<"$compile" || fail "no stack protector: $compile"
        link="$(ninja -C "$work/debian" -t commands src/nuvek | tail -n 1)"
        grep -q -- '-z,now' <<<"$link" || fail "Debian's LDFLAGS lost immediate binding: $link"
        grep -q -- '--as-needed' <<<"$link" || fail "Debian's LDFLAGS lost --as-needed: $link"
        grep -q -- '-Wl,-z,relro.*-z,now.*-Wl,-z,relro ' <<<"$link" || fail "Debian's LDFLAGS do not come last: $link"
    else
        cat "$work/debian.log"
        fail "Debian's flags do not configure"
    fi
else
    echo "note: dpkg-buildflags is not installed; a packager's flags are not checked"
fi

gcc12="$(command -v g++-12 || true)"
if [ -n "$gcc12" ]; then
    if "$cmake" -S "$source" -B "$work/gcc" -G Ninja -DCMAKE_C_COMPILER=gcc-12 -DCMAKE_CXX_COMPILER="$gcc12" \
        >"$work/gcc.log" 2>&1; then
        fail "configuring with GCC 12 succeeded"
    elif ! grep -q "miscompiles the C++20 coroutines" "$work/gcc.log"; then
        cat "$work/gcc.log"
        fail "configuring with GCC 12 failed without saying why"
    fi
else
    echo "note: g++-12 is not installed; its refusal is not checked"
fi

finish configure-check
