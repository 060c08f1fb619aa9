#!/usr/bin/env bash
# Installs what is missing, builds the program, the worker and the local service (nothing else),
# starts the service on its fixed port with its state kept in build/devservice-data, and opens the
# program against it. Stops the service when the program ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build="$root/build"
# Configure once; afterwards ninja re-runs CMake by itself when a CMake file changed.
if [ ! -f "$build/build.ninja" ] || ! grep -q '^CR_BUILD_TESTS:BOOL=OFF$' "$build/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCR_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j "$(nproc)" corvane_ridira_app corvane_ridira_worker devservice

data="$build/devservice-data"
log="$build/devservice.log"
"$build/bin/devservice" --port 48620 --data "$data" >"$log" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
# Wait until it listens (or has failed), then show what it printed: the phone number and the code.
for _ in $(seq 1 100); do
    grep -q '^Development sign-in code:' "$log" 2>/dev/null && break
    kill -0 $service 2>/dev/null || break
    sleep 0.1
done
cat "$log"
kill -0 $service 2>/dev/null || { echo "The local service did not start (see $log)." >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
    # The web engine refuses to run as root with its sandbox; this is a development run only.
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
"$build/bin/corvane_ridira_app" "$@"
