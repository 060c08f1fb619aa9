#!/usr/bin/env bash
# Checks that the suite holds on a loaded machine: runs .ci/run on a fresh clone of the current
# commit N times in a row (default 3) while a second clone builds the project from scratch over and
# over beside it, as a busy CI host would. Prints each run's summary and times; the logs go to the
# folder given (default: a new temporary folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
out=${1:-$(mktemp -d /tmp/cr-ci-load-XXXXXX)}
mkdir -p "$out"
commit=$(git -C "$root" rev-parse HEAD)
for name in clone load; do
    rm -rf "${out:?}/$name"
    git clone --quiet "$root" "$out/$name"
    git -C "$out/$name" checkout --quiet "$commit"
done
bash "$root/scripts/install-deps.sh"

# The load: a full sanitized build of the other clone, started again whenever it ends.
(
    cd "$out/load"
    while true; do
        rm -rf build-load
        bash scripts/build.sh build-load -DCR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null 2>&1 || true
    done
) &
load=$!
trap 'kill -- -$load 2>/dev/null || kill $load 2>/dev/null || true; pkill -f "$out/load" 2>/dev/null || true' EXIT

status=0
for i in $(seq 1 "$runs"); do
    (cd "$out/clone" && rm -rf build-test)
    start=$(date +%s)
    run=0
    (cd "$out/clone" && CI=true bash .ci/run < /dev/null) > "$out/ci-$i.log" 2>&1 || run=$?
    end=$(date +%s)
    echo "run $i: exit code $run, $((end - start)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
    grep -E 'tests passed|tests failed|^build: .*tests:' "$out/ci-$i.log" | tail -2 | sed 's/^/  /'
    [ "$run" -eq 0 ] || status=$run
done
exit $status
