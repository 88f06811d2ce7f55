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
    # metric-compatible "Arial" for the number; fontconfig, read ahead at start
    fonts-liberation2
    libfontconfig-dev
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
    # the sources' layout (scripts/format.sh), checked with Debian 12's version
    clang-format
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
    # the end of a window manager's move, from XInput 2's raw button events
    libxcb-xinput-dev
    desktop-file-utils
    appstream
    dpkg-dev
    file
    # the .deb as Debian's own checker reads it, and its manual page rendered
    lintian
    man-db
    groff-base
    python3-pyatspi
    # the accessibility test runs the program as on GNOME, with Qt's GTK theme
    qt6-gtk-platformtheme
    weston
    qt6-wayland
)

# The hotkey on Wayland desktops and the desktop portal (tests/wayland),
# installed without their recommends, which would add whole desktops: KWin
# Wayland, mutter and sway with XWayland, xdg-desktop-portal with KDE's backend
# and its key daemon (KDE Frameworks 5's on Debian 12, Plasma 6's later),
# the fake-input protocol of KWin for the tests' key tool, gapplication and
# python3-dbus. A block of its own, installed before the list above.
WAYLAND_PACKAGES=(kwin-wayland xwayland mutter sway xdg-desktop-portal xdg-desktop-portal-kde
    plasma-wayland-protocols libwayland-dev libglib2.0-bin python3-dbus)
release="$(. /etc/os-release 2>/dev/null && echo "${VERSION_ID:-${VERSION_CODENAME:-}}")"
if [[ "$release" == 12 ]]; then
    WAYLAND_PACKAGES+=(libkf5globalaccel-bin)
else
    # GNOME 48 and later have the portal's shortcuts (GNOME's backend, whose
    # dialog the tests answer over AT-SPI).
    WAYLAND_PACKAGES+=(kglobalacceld gnome-shell xdg-desktop-portal-gnome)
    # The card on the compositor's overlay layer (LayerShellQt for Qt 6,
    # from Debian 13 on), and its tests: labwc beside sway, screenshots
    # (grim), a native full-screen window (foot), typing (wtype) and the
    # outputs' scale (wlr-randr).
    WAYLAND_PACKAGES+=(liblayershellqtinterface-dev labwc grim foot wtype wlr-randr)
fi

# Packages a release may lack for good, and what goes without them.
declare -A WITHOUT=(
    [wine]="the Windows program's tests under wine skip"
    [wine64]="the Windows program's tests under wine skip"
)

# shellcheck source=scripts/apt.sh
. "$(dirname "${BASH_SOURCE[0]}")/apt.sh"

# Where the archive, not the program, is at fault, in the file that
# VARTEL_ARCHIVE_NOTES names (the Debian roots pass it on) and on stderr.
archive_note() {
    echo "setup.sh: the archive: $*; this comes from the archive or the network, not from Vartel RNG" >&2
    [[ -z "${VARTEL_ARCHIVE_NOTES:-}" ]] ||
        echo "the archive: $*; this comes from the archive or the network, not from Vartel RNG" >>"$VARTEL_ARCHIVE_NOTES"
}

# An apt-get that failed, status $1: a lock that stayed held is the
# machine's, anything else the archive's. With VARTEL_ARCHIVE_LENIENT=1 (the
# Debian testing root, whose archive is now and then broken for a day) an
# archive's refusal is said and the run goes on with what is installed.
apt_failed() {
    local rc=$1
    shift
    if ((rc == 75)); then
        echo "setup.sh: $*: another apt or dpkg kept its lock; try again once it is done" >&2
        exit 1
    fi
    archive_note "$*"
    [[ "${VARTEL_ARCHIVE_LENIENT:-0}" == 1 ]] || exit 1
}

updated=0
skipped=()
# Installs those of the packages that are missing and that the archive has;
# the others are skipped and named at the end. $1: extra apt-get options.
install_missing() {
    local options=$1 pkg arch status name candidate
    shift
    # One dpkg-query for the whole list; unknown names print nothing on stdout.
    local -A installed=()
    # Names may carry an architecture ("wine32:i386"), so both forms are kept.
    while read -r pkg arch status; do
        if [[ "$status" == "install ok installed" ]]; then
            installed[$pkg]=1
            installed[$pkg:$arch]=1
        fi
    done < <(dpkg-query -W -f='${Package} ${Architecture} ${Status}\n' "$@" 2>/dev/null || true)

    local missing=()
    for pkg in "$@"; do
        [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
    done
    ((${#missing[@]})) || return 0

    if ! command -v apt-get >/dev/null 2>&1; then
        echo "setup.sh: apt-get not found; install these packages (Debian names) by hand:" >&2
        printf '  %s\n' "${missing[@]}" >&2
        exit 1
    fi
    if ((EUID != 0)); then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "setup.sh: not root and sudo not found; as root run:" >&2
            echo "  apt-get install ${missing[*]}" >&2
            exit 1
        fi
        APT_AS_ROOT=sudo
    fi
    # A package with no candidate is one the release does not have (today).
    # Fresh lists first, unless all that is missing is what the release is
    # known to lack and the lists at hand say so: then a run stays fast.
    local -A has_candidate=()
    candidates() {
        has_candidate=()
        while read -r name candidate; do
            [[ "$candidate" == "(none)" ]] || has_candidate[$name]=1
        done < <(apt-cache policy "${missing[@]}" 2>/dev/null |
            awk '/^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) } /^  Candidate:/ { print name, $2 }')
    }
    local update=$((!updated))
    if ((update)); then
        candidates
        update=0
        for pkg in "${missing[@]}"; do
            [[ -n "${WITHOUT[$pkg]:-}" && -z "${has_candidate[$pkg]:-}" ]] || update=1
        done
    fi
    if ((update)); then
        local rc=0
        apt_get update -q || rc=$?
        ((rc == 0)) || apt_failed "$rc" "apt-get update failed (see above)"
        updated=1
    fi
    candidates
    local available=()
    for pkg in "${missing[@]}"; do
        if [[ -n "${has_candidate[$pkg]:-}" ]]; then
            available+=("$pkg")
        else
            skipped+=("$pkg")
        fi
    done
    ((${#available[@]})) || return 0
    echo "setup.sh: installing ${available[*]}${options:+ ($options)}"
    local rc=0
    # shellcheck disable=SC2086 # the options are words
    apt_get install -y -q $options "${available[@]}" || rc=$?
    ((rc == 0)) && return 0
    apt_failed "$rc" "apt-get install failed for some of ${available[*]} (see above)"
    # Lenient: each package alone, so that one the archive cannot install
    # today keeps none of the others out.
    for pkg in "${available[@]}"; do
        rc=0
        # shellcheck disable=SC2086 # the options are words
        apt_get install -y -q $options "$pkg" >/dev/null || rc=$?
        ((rc == 0)) || apt_failed "$rc" "apt-get install failed for $pkg"
    done
}

install_missing --no-install-recommends "${WAYLAND_PACKAGES[@]}"
install_missing "" "${PACKAGES[@]}"

# Said every time, not only on the run that tried: the next run's tests
# skip or fail for the same reason.
for pkg in "${skipped[@]}"; do
    if [[ -n "${WITHOUT[$pkg]:-}" ]]; then
        echo "setup.sh: skipped $pkg, which Debian ${release:-?} does not have: ${WITHOUT[$pkg]}"
    else
        archive_note "Debian ${release:-?} has no installation candidate for $pkg today; what needs it skips or fails"
    fi
done
exit 0
