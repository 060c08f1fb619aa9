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

# The program's resources (icon, manifest, version block), linked into a GUI-subsystem stub as the
# real program is.
windres=${MINGW_WINDRES:-x86_64-w64-mingw32-windres}
objdump=${MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}
"$windres" -O coff -I "$here/resources" -i "$here/resources/corvane_ridira_app.rc" -o "$out/resources.o"
printf 'int main() { return 0; }\n' >"$out/stub.cpp"
"$cxx" -mwindows "$out/stub.cpp" "$out/resources.o" -o "$out/stub.exe"
headers=$("$objdump" -p "$out/stub.exe")
grep -q "Subsystem.*(Windows GUI)" <<<"$headers" || { echo "not a GUI-subsystem program" >&2; exit 1; }
grep -q "Resource Directory" <<<"$headers" || { echo "the resources were not linked" >&2; exit 1; }
echo "windows host files and resources compiled"
