# Sourced by the install checks: a scratch folder removed at exit ($scratch), fail MESSAGE, and
# finish NAME, which reports and exits with the outcome.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$1: $failures failed"
        exit 1
    fi
    echo "$1: passed${2:+ ($2)}"
}
