#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless: offscreen windows, a
# private D-Bus session with an unlocked keyring, the local service on free loopback ports. Prints
# how long the build and the tests took (the CI budget in docs/architecture.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

jobs=$(nproc)
build_start=$(date +%s)
# Byte-code QML: the C++ that qmlcachegen would write is the costliest part of a sanitized build.
# Shared layers and line tables only (-g1): every sanitized test program held its own copy of the
# whole app (some 380 MB each, over 8 GB in all); the sanitizers' reports keep their files and lines.
bash "$root/scripts/build.sh" build-test -DCR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCR_QML_BYTECODE_ONLY=ON \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCR_SHARED_LAYERS=ON
build_end=$(date +%s)
echo "build: $((build_end - build_start)) s on $jobs cores"

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
# The web engine (Chromium) mixes allocators in ways AddressSanitizer reports as type mismatches.
# Freed memory is overwritten, so that a read of it from a library the sanitizer does not see (the
# HTML parser, Qt) meets other bytes and fails instead of finding the old ones.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:new_delete_type_mismatch=0:max_free_fill_size=4096:free_fill_byte=190
export UBSAN_OPTIONS=print_stacktrace=1
unset DISPLAY WAYLAND_DISPLAY || true
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

cd "$root/build-test"
status=0
dbus-run-session -- sh -c '
    printf "corvane-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    ctest --output-on-failure --timeout 600 -j "$1"
' sh "$jobs" || status=$?
tests_end=$(date +%s)
echo "build: $((build_end - build_start)) s, tests: $((tests_end - build_end)) s on $jobs cores"
exit $status
