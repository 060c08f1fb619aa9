#!/usr/bin/env bash
# Compiles the Windows-only host files with the mingw-w64 cross compiler so they cannot rot.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$cxx" >/dev/null; then
    echo "mingw-w64 cross compiler $cxx not found" >&2
    exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for f in utf16_args.cpp platform_win.cpp args_win.cpp console_win.cpp com_win.cpp titlebar_win.cpp; do
    "$cxx" -std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -c "$here/$f" -o "$out/${f%.cpp}.o"
done
echo "windows host files compiled"
