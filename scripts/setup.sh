#!/usr/bin/env bash
# Installs every Debian package that building Vartel RNG and running its tests
# need. Fast when everything is already there: only dpkg is asked, and
# apt-get runs only for what is missing.
set -euo pipefail

# One package per line; append what a new build step or test needs.
PACKAGES=(
    # build
    cmake
    ninja-build
    g++
    qt6-base-dev
    qt6-base-dev-tools
    # the placement tests change the offscreen platform's screens as it runs
    qt6-base-private-dev
    libgl-dev
    libboost-dev
    # system-wide hotkey under X11
    libxcb1-dev
    libxcb-keysyms1-dev
    libxcb-xtest0-dev
    libxkbcommon-dev
    # metric-compatible "Arial" for the number
    fonts-liberation2
    # desktop tests: X server, window manager, compositor and X tools
    xvfb
    xauth
    openbox
    picom
    xdotool
    wmctrl
    x11-utils
    x11-xserver-utils
    imagemagick
    python3
    python3-xlib
    # hotkeys: XCB's XKB part and key symbols; the Windows layer's test under wine
    pkg-config
    libxcb-xkb-dev
    x11proto-dev
    g++-mingw-w64-x86-64-posix
    wine64
    wine
    # hardening: fuzzing (clang and its sanitizer runtimes), pasting into fields;
    # the release's own clang, whatever its version
    clang
    libclang-rt-dev
    xclip
    # desktop tests: a private session bus and the accessibility bus on it,
    # through which the pointer, keyboard and colour tests find the controls
    dbus-daemon
    at-spi2-core
    gir1.2-atspi-2.0
    python3-gi
    # benchmark (bench/run.sh): syscall counts, instruction counts, the plot
    strace
    valgrind
    gnuplot-nox
    # Windows program (scripts/windows.sh, tests/windows): the installer
    # builder and the Qt archive's unpacker; the cross compiler and wine are
    # above; the font tools that make wine's metric-compatible Arial
    nsis
    xz-utils
    python3-fonttools
    # Linux desktop integration: XFixes (is a compositor running?), the
    # validators of the desktop entry and the metainfo, the .deb's tools
    # (dpkg-shlibdeps, file), AT-SPI from Python, and a headless Wayland
    # compositor with Qt's Wayland plugin
    libxcb-xfixes0-dev
    desktop-file-utils
    appstream
    dpkg-dev
    file
    python3-pyatspi
    weston
    qt6-wayland
)

# The hotkey on Wayland desktops and the desktop portal (tests/wayland),
# installed without their recommends, which would add whole desktops: KWin
# Wayland and mutter with XWayland, xdg-desktop-portal with KDE's backend
# and its key daemon (KDE Frameworks 5's on Debian 12, Plasma 6's later),
# the fake-input protocol of KWin for the tests' key tool, gapplication and
# python3-dbus. A block of its own, run before the list above is looked at.
WAYLAND_PACKAGES=(kwin-wayland xwayland mutter xdg-desktop-portal xdg-desktop-portal-kde
    plasma-wayland-protocols libwayland-dev libglib2.0-bin python3-dbus)
if [[ "$(. /etc/os-release 2>/dev/null && echo "${VERSION_ID:-}")" == 12 ]]; then
    WAYLAND_PACKAGES+=(libkf5globalaccel-bin)
else
    WAYLAND_PACKAGES+=(kglobalacceld)
fi
if command -v apt-get >/dev/null 2>&1 &&
    { dpkg-query -W -f='${Status}\n' "${WAYLAND_PACKAGES[@]}" 2>&1 || true; } | grep -qv '^install ok installed$'; then
    wayland_root=()
    ((EUID == 0)) || wayland_root=(sudo)
    echo "setup.sh: installing ${WAYLAND_PACKAGES[*]} (without recommends)"
    "${wayland_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${wayland_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${WAYLAND_PACKAGES[@]}"
fi

# One dpkg-query for the whole list; unknown names print nothing on stdout.
declare -A installed=()
# Names may carry an architecture ("wine32:i386"), so both forms are kept.
while read -r pkg arch status; do
    if [[ "$status" == "install ok installed" ]]; then
        installed[$pkg]=1
        installed[$pkg:$arch]=1
    fi
done < <(dpkg-query -W -f='${Package} ${Architecture} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for pkg in "${PACKAGES[@]}"; do
    [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
    echo "setup.sh: apt-get not found; install these packages (Debian names) by hand:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi

if ((EUID == 0)); then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "setup.sh: not root and sudo not found; as root run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
fi

echo "setup.sh: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q "${missing[@]}"
