#!/usr/bin/env bash
# Installs what is missing, builds, starts the local service on its fixed port and opens the
# program against it. Stops the service when the program ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build

"$root/build/bin/devservice" --port 48620 --data "$root/build/devservice-data" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
sleep 0.5

if [ "$(id -u)" -eq 0 ]; then
    # The web engine refuses to run as root with its sandbox; this is a development run only.
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
"$root/build/bin/corvane_ridira_app" "$@"
