# Checks for shell cases. Source it, call check/check_eq, end with finish.
E2E_PASSED=0
E2E_FAILED=0
E2E_CHECK_OUT=$(mktemp)

e2e_pass() {
    E2E_PASSED=$((E2E_PASSED + 1))
    printf 'ok - %s\n' "$1"
}

e2e_fail() {
    E2E_FAILED=$((E2E_FAILED + 1))
    printf 'not ok - %s\n' "$1"
    [ -z "${2:-}" ] || printf '%s\n' "$2" | sed 's/^/    /'
}

# check DESCRIPTION COMMAND...: passes when the command succeeds.
check() {
    local what=$1
    shift
    if "$@" >"$E2E_CHECK_OUT" 2>&1; then
        e2e_pass "$what"
    else
        e2e_fail "$what" "exit $?: $(tail -n 8 "$E2E_CHECK_OUT")"
    fi
}

# check_eq DESCRIPTION ACTUAL EXPECTED
check_eq() {
    if [ "$2" = "$3" ]; then
        e2e_pass "$1"
    else
        e2e_fail "$1" "expected: $3"$'\n'"actual:   $2"
    fi
}

# check_match DESCRIPTION ACTUAL EXTENDED-REGEX
check_match() {
    if printf '%s' "$2" | grep -Eq -- "$3"; then
        e2e_pass "$1"
    else
        e2e_fail "$1" "expected to match: $3"$'\n'"actual: $2"
    fi
}

finish() {
    rm -f "$E2E_CHECK_OUT"
    printf '%d passed, %d failed\n' "$E2E_PASSED" "$E2E_FAILED"
    [ "$E2E_FAILED" -eq 0 ]
}
