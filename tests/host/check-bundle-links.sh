#!/usr/bin/env bash
# Every library a plug-in module needs is found and every symbol it uses resolves (ldd -r), as a host's
# loader will require: a module linked without one of Debian's codec libraries still links.
#
#   check-bundle-links.sh MODULE.so...
set -euo pipefail
status=0
for module in "$@"; do
    [[ -f "$module" ]] || { echo "FAIL: no module at $module" >&2; status=1; continue; }
    report=$(ldd -r "$module" 2>&1) || { echo "FAIL: ldd -r $module failed: $report" >&2; status=1; continue; }
    if problems=$(grep -E 'undefined symbol|not found' <<<"$report"); then
        echo "FAIL: $module:" >&2
        echo "$problems" >&2
        status=1
    else
        echo "ok: $module ($(grep -c '=>' <<<"$report") libraries, every symbol resolved)"
    fi
done
exit $status
