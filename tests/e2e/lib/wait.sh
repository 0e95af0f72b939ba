# shellcheck shell=bash
# Sourced by the runner and the session script: scaled N prints N (seconds, or a number of tries)
# times the run's wait factor E2E_WAIT_FACTOR (see lib/util.mjs), rounded up.
scaled() {
    awk -v n="$1" -v f="${E2E_WAIT_FACTOR:-1}" 'BEGIN { s = n * (f > 1 ? f : 1); print (s == int(s)) ? s : int(s) + 1 }'
}
