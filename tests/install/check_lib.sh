# Sourced by the install checks: a scratch folder removed at exit ($scratch), fail MESSAGE,
# finish NAME, which reports and exits with the outcome, and readme_packager_commands SOURCE_DIR.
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

# The cmake commands of the packager's build in the README's install section, one a line.
readme_packager_commands() {
    sed -n '/^## Install$/,/^## [^I]/p' "$1/README.md" | awk '/^```/ { inside = !inside; next } inside' |
        sed 's/[[:space:]]*#.*$//' | grep -E '^(DESTDIR=[^ ]+ )?cmake ' || true
}
