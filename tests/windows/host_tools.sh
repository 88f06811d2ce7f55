#!/usr/bin/env bash
# A cross build whose host tools (moc, rcc, uic) are of another Qt version
# than the target Qt stops at configure time and names both versions. The
# target Qt is the Qt for Windows without its own host tools (a folder of
# links to the rest of it), the host tools Debian's, of Qt 6.4.2.
#
#   tests/windows/host_tools.sh WORK_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
work="${1:?usage: $0 WORK_DIR}"

require_tools x86_64-w64-mingw32-g++-posix cmake ninja
[[ -f /usr/lib/x86_64-linux-gnu/cmake/Qt6CoreTools/Qt6CoreToolsConfigVersionImpl.cmake ]] ||
    skip "no host Qt tools of the distribution (qt6-base-dev-tools)"
status=0
qt="$(bash "$root/scripts/get-qt-windows.sh" --prebuilt-only)" || status=$?
((status != 2)) || skip "no Qt for Windows (see above)"
((status == 0)) || exit "$status"

rm -rf "$work"
mkdir -p "$work/qt"
for entry in "$qt"/*; do
    [[ "$(basename "$entry")" == host ]] || ln -s "$entry" "$work/qt/"
done
host_version="$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' \
    /usr/lib/x86_64-linux-gnu/cmake/Qt6CoreTools/Qt6CoreToolsConfigVersionImpl.cmake)"
target_version="$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$qt/lib/cmake/Qt6Core/Qt6CoreConfigVersionImpl.cmake")"
[[ "$host_version" != "$target_version" ]] || skip "the distribution's Qt is $host_version as well"

status=0
cmake -S "$root" -B "$work/build" -G Ninja -C "$root/cmake/WindowsCache.cmake" \
    -DCMAKE_TOOLCHAIN_FILE="$work/qt/mingw-w64-posix.cmake" -DCMAKE_PREFIX_PATH="$work/qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DWITH_TESTS=OFF \
    >"$work/configure.log" 2>&1 || status=$?
cat "$work/configure.log"
((status != 0)) || fail "the configure went through with host tools of Qt $host_version for Qt $target_version"
message="$(tr -s ' \n' ' ' <"$work/configure.log")"
[[ "$message" == *"host tools are Qt $host_version"* && "$message" == *"target Qt is Qt $target_version"* ]] ||
    fail "the error does not name both Qt $host_version and Qt $target_version"
echo "passed: Qt $host_version host tools for Qt $target_version stop the configure"
