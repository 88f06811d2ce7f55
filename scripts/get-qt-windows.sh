#!/usr/bin/env bash
# Provides Qt 6.8.2 cross-built for Windows x86_64 (mingw-w64, posix threads):
# qtbase's Core, Gui, Widgets and Test with the windows platform plugin, the
# ico image format and the modern Windows styles (windowsvista, windows11),
# and in host/ the Linux host tools (moc, rcc, uic, ...) of the same version,
# which a cross build needs and Debian 12 does not have. Prints the Qt folder
# (the one holding mingw-w64-posix.cmake, the CMake toolchain file) as its
# last line.
#
# Usage: scripts/get-qt-windows.sh [--prebuilt-only] [DEST]
#   DEST defaults to build-qt-windows/ in the repository (git-ignored, and
#   apart from the build folders, so that removing those keeps the Qt).
#
# Where the Qt comes from, first match wins:
#   VARTEL_QT_WINDOWS=DIR           a Qt folder made before, used as it is
#   DEST/qt6.8.2-win64-mingw        what an earlier run left there
#   VARTEL_QT_WINDOWS_ARCHIVE=FILE  a qt6.8.2-win64-mingw.tar.xz to unpack
#   ../shared/qt6.8-win64-mingw/qt6.8.2-win64-mingw.tar.xz beside the
#                                   repository (CI keeps a prebuilt one there)
#   otherwise Debian 13's own qt6-base 6.8.2 source is fetched from Debian's
#   archive and built, the host tools first, then the cross build: about 10
#   minutes on 15 cores, an hour or more on 2; needs root (or sudo) for
#   apt-get. --prebuilt-only makes the script exit with status 2 instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name=qt6.8.2-win64-mingw
source_version=6.8.2+dfsg-9+deb13u2
# Debian 13's mingw-w64 headers, for what Debian 12's lack (below).
headers_version=12.0.0-5

prebuilt_only=0
if [[ "${1:-}" == "--prebuilt-only" ]]; then
    prebuilt_only=1
    shift
fi
dest="${1:-$root/build-qt-windows}"

say() { echo "get-qt-windows: $*" >&2; }

is_qt_folder() {
    [[ -f "$1/mingw-w64-posix.cmake" && -f "$1/lib/cmake/Qt6/Qt6Config.cmake" &&
        -f "$1/host/lib/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake" ]]
}

if [[ -n "${VARTEL_QT_WINDOWS:-}" ]]; then
    if ! is_qt_folder "$VARTEL_QT_WINDOWS"; then
        say "VARTEL_QT_WINDOWS=$VARTEL_QT_WINDOWS holds no mingw-w64-posix.cmake, lib/cmake/Qt6 and host/ (the host tools)"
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
if [[ -z "$archive" && -f "$root/../shared/qt6.8-win64-mingw/$name.tar.xz" ]]; then
    archive="$(cd "$root/../shared/qt6.8-win64-mingw" && pwd)/$name.tar.xz"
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
    is_qt_folder "$qt" || { say "$archive does not hold $name/ with a toolchain file and host tools"; exit 1; }
    echo "$wanted_origin" >"$origin_file"
    echo "$qt"
    exit 0
fi

if ((prebuilt_only)); then
    say "no prebuilt Qt for Windows: set VARTEL_QT_WINDOWS or VARTEL_QT_WINDOWS_ARCHIVE, or run scripts/get-qt-windows.sh once to build it"
    exit 2
fi

# --- Build qtbase from Debian 13's source ------------------------------------
say "building $name from Debian's qt6-base $source_version source (several minutes)"
if ((EUID == 0)); then as_root=(); else as_root=(sudo); fi
build_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix g++ cmake ninja-build dpkg-dev patch
    xz-utils python3 file debian-archive-keyring)
missing=()
for pkg in "${build_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    # shellcheck source=scripts/apt.sh
    . "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
    APT_AS_ROOT="${as_root[*]}" apt_get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt-get downloads as its own unprivileged user, which must reach the folder.
chmod 755 "$work"
jobs="$(nproc)"

# Debian 13's archive through private lists: the machine's own apt setup
# stays as it is. Sources for qtbase, binaries for one headers package.
apt_private() {
    local kind=$1 dir="$work/apt-$1"
    mkdir -p "$dir/lists/partial"
    echo "$kind [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
        >"$dir/sources.list"
    apt_opts=(-o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$dir/lists")
    apt-get "${apt_opts[@]}" update >/dev/null
}
apt_private deb-src
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "qt6-base=$source_version" >/dev/null &&
    dpkg-source -x "qt6-base_$source_version.dsc" src >/dev/null)
# Debian 12's mingw-w64 headers lack most of the UI Automation provider
# interfaces that the windows platform plugin implements (and name a
# parameter "new"); Debian 13's four uiautomation*.h go into a folder
# searched first. Compiler, C runtime and libraries stay Debian 12's; Qt
# resolves the Uia* functions at run time, so no import library is needed.
apt_private deb
(cd "$work" && apt-get "${apt_opts[@]}" download "mingw-w64-common=$headers_version" >/dev/null)
dpkg-deb -x "$work/mingw-w64-common_${headers_version}_all.deb" "$work/headers"
mkdir "$work/uia"
cp "$work"/headers/usr/share/mingw-w64/include/uiautomation{,client,core,coreapi}.h "$work/uia/"
# The +dfsg tarball drops src/3rdparty/wintab: the windows platform plugin is
# built without Wintab tablet input (Windows Ink pen input stays).
patch -d "$work/src" -p1 <"$root/scripts/patches/qtbase-6.8.2-no-wintab.patch" >/dev/null
# Debian makes QT_SKIP_AUTO_PLUGIN_INCLUSION default to on (its plugins live
# in other packages); then find_package(Qt6 COMPONENTS Widgets) defines no
# plugin targets, which the install rules name. Undone, as upstream Qt.
patch -d "$work/src" -R -p1 <"$work/src/debian/patches/enable_skip_plugins.patch" >/dev/null

common=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_BENCHMARKS=OFF -DQT_GENERATE_SBOM=OFF -DFEATURE_pkg_config=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF
    -DFEATURE_network=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_zstd=OFF
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_doubleconversion=OFF)

# The Linux host tools: Core and the tools only. Without Gui and Widgets,
# qtbase still makes uic and the Gui and Widgets tool packages.
host="$work/stage/$name/host"
mkdir "$work/build-host"
(cd "$work/build-host" && cmake -G Ninja "$work/src" "${common[@]}" -DCMAKE_INSTALL_PREFIX="$host" \
    -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_testlib=OFF \
    >"$work/host-configure.log" 2>&1) || { tail -n 40 "$work/host-configure.log" >&2; exit 1; }
ninja -C "$work/build-host" -j"$jobs" >"$work/host-build.log" 2>&1 || { tail -n 40 "$work/host-build.log" >&2; exit 1; }
cmake --install "$work/build-host" >/dev/null

mkdir "$work/build"
flags="-ffile-prefix-map=$work/src=qtbase -ffile-prefix-map=$work/build=build -isystem $work/uia"
# Two hardening flags fail with Debian 12's mingw-w64: -fstack-clash-protection
# crashes GCC 12 (internal compiler error in i386_pe_seh_unwind_emit), and
# -fstack-protector-strong needs libssp, which Qt's link lines do not name
# (its static entry-point library would carry the need into every program).
# Turning Direct2D off breaks the link of the windows platform plugin, which
# still needs the DirectWrite font database; only Direct2D 1.1 goes.
(cd "$work/build" && cmake -G Ninja "$work/src" "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/WindowsToolchain.cmake" -DQTWIN_QT_PREFIX="/opt/$name" \
    -DQT_HOST_PATH="$host" -DQT_HOST_PATH_CMAKE_DIR="$host/lib/cmake" -DCMAKE_INSTALL_PREFIX="/opt/$name" \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" -DFEATURE_testlib=ON \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_windeployqt=OFF \
    -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF \
    -DFEATURE_stack_clash_protection=OFF -DFEATURE_stack_protector=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    >"$work/configure.log" 2>&1) || { tail -n 40 "$work/configure.log" >&2; exit 1; }
ninja -C "$work/build" -j"$jobs" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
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
# The host tools are relocatable (their RPATH is $ORIGIN/../lib).
mv "$host" "$kit/host"
# Qt's own build internals and pkg-config files name the build folders; a
# program's build uses neither.
rm -rf "$kit/host/doc" "$kit/host/lib/cmake/Qt6BuildInternals" "$kit/host/lib/pkgconfig"
find "$kit/host" -type f \( -name '*.so*' -o -perm -u+x \) -exec sh -c \
    'file -b "$1" | grep -q ELF && strip --strip-unneeded "$1"' _ {} \;
cp "$root/cmake/WindowsToolchain.cmake" "$kit/mingw-w64-posix.cmake"
# qmake-only files keep build paths; make them neutral (CMake never reads them).
sed -i -e "s#$work/src#qtbase#g" -e "s#$work/build#build#g" "$kit"/mkspecs/modules/qt_ext_*.pri "$kit"/lib/*.prl
# Qt's own toolchain file and its fallback host path name the toolchain and
# the host tools it was configured with; point them at the copies inside the
# folder, which find the folder wherever it lies.
sed -i -e "s#\"$root/cmake/WindowsToolchain.cmake\"#\"\${CMAKE_CURRENT_LIST_DIR}/../../../mingw-w64-posix.cmake\"#" \
    -e "s#\"$host/lib/cmake\"#\"\${CMAKE_CURRENT_LIST_DIR}/../../../host/lib/cmake\"#g" \
    -e "s#\"$host\"#\"\${CMAKE_CURRENT_LIST_DIR}/../../../host\"#g" \
    "$kit/lib/cmake/Qt6/qt.toolchain.cmake" "$kit/lib/cmake/Qt6/Qt6Dependencies.cmake"
sed -i -e "s#^HostPrefix=.*#HostPrefix=../host#" -e "s#^HostData=.*#HostData=..#" "$kit/bin/target_qt.conf"
sed -i "s#$host/bin/#\"\$script_dir_path/../host/bin/\"#" "$kit"/bin/qmake "$kit"/bin/qmake6 "$kit"/bin/qtpaths "$kit"/bin/qtpaths6
mv "$kit" "$qt"
echo "$wanted_origin" >"$origin_file"
if [[ -n "${VARTEL_QT_WINDOWS_PACK:-}" ]]; then
    tar -C "$dest" -cJf "$VARTEL_QT_WINDOWS_PACK" "$name"
    say "packed $VARTEL_QT_WINDOWS_PACK"
fi
echo "$qt"
