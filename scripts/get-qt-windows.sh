#!/usr/bin/env bash
# Provides Qt 6.4.2 cross-built for Windows x86_64 (mingw-w64, posix threads):
# qtbase's Core, Gui, Widgets and Test with the windows platform plugin, the
# ico image format and the vista style. Prints the Qt folder (the one holding
# mingw-w64-posix.cmake, the CMake toolchain file) as its last line.
#
# Usage: scripts/get-qt-windows.sh [--prebuilt-only] [DEST]
#   DEST defaults to build-qt-windows/ in the repository (git-ignored, and
#   apart from the build folders, so that removing those keeps the Qt).
#
# Where the Qt comes from, first match wins:
#   VARTEL_QT_WINDOWS=DIR           a Qt folder made before, used as it is
#   DEST/qt6.4.2-win64-mingw        what an earlier run left there
#   VARTEL_QT_WINDOWS_ARCHIVE=FILE  a qt6.4.2-win64-mingw.tar.xz to unpack
#   ../shared/qt6-win64-mingw/qt6.4.2-win64-mingw.tar.xz beside the repository
#                                   (CI keeps a prebuilt one there)
#   otherwise Debian's own qt6-base 6.4.2 source is fetched from Debian's
#   archive and cross-built: about 4 minutes on 15 cores, 25 or more on 2;
#   needs root (or sudo) for apt-get. --prebuilt-only makes the script exit
#   with status 2 instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name=qt6.4.2-win64-mingw
source_version=6.4.2+dfsg-10

prebuilt_only=0
if [[ "${1:-}" == "--prebuilt-only" ]]; then
    prebuilt_only=1
    shift
fi
dest="${1:-$root/build-qt-windows}"

say() { echo "get-qt-windows: $*" >&2; }

is_qt_folder() {
    [[ -f "$1/mingw-w64-posix.cmake" && -f "$1/lib/cmake/Qt6/Qt6Config.cmake" ]]
}

if [[ -n "${VARTEL_QT_WINDOWS:-}" ]]; then
    if ! is_qt_folder "$VARTEL_QT_WINDOWS"; then
        say "VARTEL_QT_WINDOWS=$VARTEL_QT_WINDOWS holds no mingw-w64-posix.cmake and lib/cmake/Qt6"
        exit 1
    fi
    (cd "$VARTEL_QT_WINDOWS" && pwd)
    exit 0
fi

mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
qt="$dest/$name"
# Several test runs or builds may ask at once; the first one unpacks or builds.
exec 9>"$dest/.lock"
flock 9

archive="${VARTEL_QT_WINDOWS_ARCHIVE:-}"
if [[ -z "$archive" && -f "$root/../shared/qt6-win64-mingw/$name.tar.xz" ]]; then
    archive="$(cd "$root/../shared/qt6-win64-mingw" && pwd)/$name.tar.xz"
fi
if [[ -n "$archive" && ! -f "$archive" ]]; then
    say "VARTEL_QT_WINDOWS_ARCHIVE=$archive does not exist"
    exit 1
fi

# An unpacked archive remembers which archive it came from, so a changed
# archive is unpacked again; a Qt built here is kept until DEST is removed.
origin_file="$dest/$name.origin"
wanted_origin="built from Debian's qt6-base $source_version"
if [[ -n "$archive" ]]; then
    wanted_origin="$(sha256sum "$archive" | cut -d' ' -f1)"
fi
if is_qt_folder "$qt" && [[ -f "$origin_file" ]]; then
    have_origin="$(cat "$origin_file")"
    if [[ "$have_origin" == "$wanted_origin" || -z "$archive" ]]; then
        echo "$qt"
        exit 0
    fi
fi

rm -rf "$qt" "$origin_file"

if [[ -n "$archive" ]]; then
    say "unpacking $archive"
    tar -xJf "$archive" -C "$dest"
    is_qt_folder "$qt" || { say "$archive does not hold $name/ with a toolchain file"; exit 1; }
    echo "$wanted_origin" >"$origin_file"
    echo "$qt"
    exit 0
fi

if ((prebuilt_only)); then
    say "no prebuilt Qt for Windows: set VARTEL_QT_WINDOWS or VARTEL_QT_WINDOWS_ARCHIVE, or run scripts/get-qt-windows.sh once to build it"
    exit 2
fi

# --- Cross-build qtbase from Debian's source -------------------------------
say "building $name from Debian's qt6-base $source_version source (several minutes)"
if ((EUID == 0)); then as_root=(); else as_root=(sudo); fi
build_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools
    cmake ninja-build dpkg-dev patch xz-utils debian-archive-keyring)
missing=()
for pkg in "${build_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
# moc, rcc and uic come from the host's Qt, which must be the same version.
host_version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
if [[ "$host_version" != 6.4.2+* ]]; then
    say "the host's qt6-base-dev-tools is $host_version; the cross build needs 6.4.2"
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Debian's archive also serves sources; a private list leaves the machine's
# own apt setup untouched.
cat >"$work/src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
mkdir -p "$work/lists/partial"
apt_src=(-o Dir::Etc::SourceList="$work/src.sources" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$work/lists")
apt-get "${apt_src[@]}" update >/dev/null
(cd "$work" && apt-get "${apt_src[@]}" source --download-only "qt6-base=$source_version" >/dev/null &&
    dpkg-source -x "qt6-base_$source_version.dsc" src >/dev/null)
# The +dfsg tarball drops src/3rdparty/wintab: the windows platform plugin is
# built without Wintab tablet input.
patch -d "$work/src" -p1 <"$root/scripts/patches/qtbase-6.4.2-no-wintab.patch" >/dev/null

mkdir "$work/build"
map="-ffile-prefix-map=$work/src=qtbase -ffile-prefix-map=$work/build=build"
# In 6.4, turning Direct2D off breaks the link of the windows platform plugin,
# which still needs the DirectWrite font database; only Direct2D 1.1 goes.
(cd "$work/build" && cmake -G Ninja "$work/src" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/WindowsToolchain.cmake" -DQTWIN_QT_PREFIX="/opt/$name" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX="/opt/$name" \
    "-DCMAKE_C_FLAGS=$map" "-DCMAKE_CXX_FLAGS=$map" \
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF -DFEATURE_pkg_config=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=ON \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
    >"$work/configure.log" 2>&1) || { tail -n 40 "$work/configure.log" >&2; exit 1; }
ninja -C "$work/build" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null

kit="$work/stage/opt/$name"
rm -rf "$kit/doc"
x86_64-w64-mingw32-strip --strip-unneeded "$kit"/bin/*.dll "$kit"/plugins/*/*.dll
# The runtime DLLs that the Qt DLLs import; programs ship them beside themselves.
mkdir -p "$kit/runtime"
cp /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll \
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$kit/runtime/"
x86_64-w64-mingw32-strip --strip-unneeded "$kit"/runtime/*.dll
cp "$root/cmake/WindowsToolchain.cmake" "$kit/mingw-w64-posix.cmake"
# qmake-only files keep build paths; make them neutral (CMake never reads them).
sed -i -e "s#$work/src#qtbase#g" -e "s#$work/build#build#g" "$kit"/mkspecs/modules/qt_ext_*.pri "$kit"/lib/*.prl
# Qt's own toolchain file names the one it was configured with; point it at
# the copy inside the folder, which finds the folder wherever it lies.
sed -i "s#\"$root/cmake/WindowsToolchain.cmake\"#\"\${CMAKE_CURRENT_LIST_DIR}/../../../mingw-w64-posix.cmake\"#" \
    "$kit/lib/cmake/Qt6/qt.toolchain.cmake"
mv "$kit" "$qt"
echo "$wanted_origin" >"$origin_file"
if [[ -n "${VARTEL_QT_WINDOWS_PACK:-}" ]]; then
    tar -C "$dest" -cJf "$VARTEL_QT_WINDOWS_PACK" "$name"
    say "packed $VARTEL_QT_WINDOWS_PACK"
fi
echo "$qt"
