#!/usr/bin/env bash
# The product build carries no test control channel: neither its environment variable nor its
# request handling may be in the executable.
set -euo pipefail
binary="$1"
if strings "$binary" | grep -q -e NUVEK_TEST_CONTROL -e 'test control channel'; then
    echo "FAIL: the product executable $binary contains the test control channel"
    exit 1
fi
echo "product-check: 1 passed, 0 failed"
