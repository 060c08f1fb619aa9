#!/usr/bin/env bash
# Checks the CI budget (docs/architecture.md): runs .ci/run on a fresh clone of the current branch
# restricted to two cores, as a smaller CI machine would. The log and the times go to the folder
# given (default: a new temporary folder); the clone is left there for a look at .ninja_log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$(mktemp -d /tmp/cr-ci-2cores-XXXXXX)}
mkdir -p "$out"
rm -rf "$out/clone"
git clone --quiet "$root" "$out/clone"
git -C "$out/clone" checkout --quiet "$(git -C "$root" rev-parse HEAD)"
echo "fresh clone of $(git -C "$root" rev-parse --short HEAD) in $out/clone; log: $out/ci.log"
start=$(date +%s)
status=0
(cd "$out/clone" && CI=true taskset -c 0,1 bash .ci/run < /dev/null) > "$out/ci.log" 2>&1 || status=$?
end=$(date +%s)
grep -E '^build: ' "$out/ci.log" | tail -1 || true
echo "whole run: $((end - start)) s on cores 0,1 (budget: 2400 s), exit code $status" | tee -a "$out/ci.log"
exit $status
