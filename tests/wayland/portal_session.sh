#!/usr/bin/env bash
# Runs a command inside a private desktop session with the desktop portal,
# and returns its exit status.
#
#   tests/wayland/portal_session.sh kwin|x11|gnome|gnome-shell COMMAND [ARG...]
#
# Each runs inside tests/xsession (a private home, torn down at
# the end) and on a session bus of its own, where xdg-desktop-portal runs
# and owns its name before COMMAND starts; its backends and the key daemon
# are started by the bus on demand.
#
# kwin:  KWin Wayland on a virtual output with XWayland, as a KDE session:
#        the portal's GlobalShortcuts through KDE's backend, KWin owning the
#        key daemon's name itself. COMMAND runs as the session's program,
#        with WAYLAND_DISPLAY and DISPLAY (XWayland), and QT_QPA_PLATFORM
#        unset. KWin offers its fake-input protocol (tests/wayland/
#        kwin_input.cpp) to every client; weston-terminal makes a native
#        Wayland client. kwin_wayland carries a file capability that
#        containers refuse to honour, so a copy of it without one runs.
# x11:   the session's Xvfb and openbox as a KDE session, with KDE's backend
#        and its X11 key daemon: KDE Frameworks 5's kglobalaccel5, which the
#        bus starts, or Plasma 6's kglobalacceld, which a session starts
#        itself and so does this one.
# gnome: mutter on a virtual monitor with XWayland, as a GNOME session
#        before GNOME 48: a portal without GlobalShortcuts (it is given no
#        backend at all). Keys through mutter's RemoteDesktop D-Bus API.
# gnome-shell: GNOME Shell 48 or later headless on a virtual monitor, with
#        XWayland and GNOME's portal backend, which has GlobalShortcuts and
#        shows its dialog before it binds. It wants a system bus: a private
#        one of the session's (the machine's is never used), with no login
#        manager on it. Keys through the shell's RemoteDesktop D-Bus API.
#
# Each bind of KDE Plasma 5.27's backend runs `xdg-open systemsettings://...`:
# a dummy xdg-open comes first in PATH.
#
# Environment:
#   PORTAL_SESSION_TIMEOUT  seconds each part may take to come up (20)
#   PORTAL_SESSION_INSTALL  a vartel-rng to install in the session's home
#                           before the portal starts, as a user's own install
#                           has it: the program in ~/.local/bin (first in
#                           PATH), its desktop entry and bus service in
#                           ~/.local/share
#
# Exits 77, naming what is missing, where a piece of the stack is not
# installed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
timeout="${PORTAL_SESSION_TIMEOUT:-20}"

skip() {
    echo "portal_session: SKIP: $*" >&2
    exit 77
}

# The executable the bus starts for a name, from the file that tells it how.
service_exec() {
    local file="/usr/share/dbus-1/services/$1.service"
    [[ -r "$file" ]] && sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$file" | head -n 1
}

stage="${1:-}"
case "$stage" in
kwin | x11 | gnome | gnome-shell)
    shift
    (($# > 0)) || { echo "usage: $0 kwin|x11|gnome|gnome-shell COMMAND [ARG...]" >&2; exit 2; }
    portal="$(service_exec org.freedesktop.portal.Desktop || true)"
    [[ -n "$portal" && -x "$portal" ]] || skip "xdg-desktop-portal is not installed"
    command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed"
    command -v gdbus >/dev/null || skip "gdbus (libglib2.0-bin) is not installed"
    if [[ "$stage" != gnome* ]]; then
        kde="$(service_exec org.freedesktop.impl.portal.desktop.kde || true)"
        [[ -n "$kde" && -x "$kde" ]] || skip "xdg-desktop-portal-kde is not installed"
    fi
    case "$stage" in
    kwin)
        command -v kwin_wayland >/dev/null || skip "kwin_wayland (kwin-wayland) is not installed"
        command -v Xwayland >/dev/null || skip "Xwayland (xwayland) is not installed"
        ;;
    x11)
        keys=""
        [[ -r /usr/share/dbus-1/services/org.kde.kglobalaccel.service ]] ||
            keys="$({ ls /usr/lib/*/libexec/kglobalacceld /usr/libexec/kglobalacceld 2>/dev/null || true; } | head -n 1)"
        [[ -r /usr/share/dbus-1/services/org.kde.kglobalaccel.service || -n "$keys" ]] ||
            skip "no key daemon for KDE's backend (libkf5globalaccel-bin or kglobalacceld) is installed"
        export PORTAL_SESSION_KEYS="$keys"
        ;;
    gnome)
        command -v mutter >/dev/null || skip "mutter is not installed"
        command -v Xwayland >/dev/null || skip "Xwayland (xwayland) is not installed"
        ;;
    gnome-shell)
        command -v gnome-shell >/dev/null || skip "gnome-shell is not installed"
        command -v Xwayland >/dev/null || skip "Xwayland (xwayland) is not installed"
        command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed"
        grep -qs GlobalShortcuts /usr/share/xdg-desktop-portal/portals/gnome.portal ||
            skip "GNOME's portal backend has no GlobalShortcuts here (GNOME 48 and later have)"
        ;;
    esac
    exec /usr/bin/python3 "$here/../xsession" bash "$0" --session "$stage" "$portal" "$@"
    ;;
--session)
    # Inside tests/xsession: the session bus, and on kwin the compositor.
    shift
    stage="$1" portal="$2"
    shift 2
    session="$XDG_RUNTIME_DIR/portal-session"
    mkdir -p "$session/bin" "$session/no-portals"
    printf '#!/bin/sh\necho "$@" >>"%s/xdg-open.log"\n' "$session" >"$session/bin/xdg-open"
    chmod +x "$session/bin/xdg-open"
    export PATH="$session/bin:$PATH"
    # Before the compositor and the bus start: whatever starts the portal
    # first, it finds the program installed.
    if [[ -n "${PORTAL_SESSION_INSTALL:-}" ]]; then
        data="${XDG_DATA_HOME:-$HOME/.local/share}"
        mkdir -p "$HOME/.local/bin" "$data/applications" "$data/dbus-1/services"
        cp "$PORTAL_SESSION_INSTALL" "$HOME/.local/bin/vartel-rng"
        cp "$here/../../resources/org.vartelrng.VartelRNG.desktop" "$data/applications/"
        printf '[D-BUS Service]\nName=org.vartelrng.VartelRNG\nExec=%s\n' "$HOME/.local/bin/vartel-rng" \
            >"$data/dbus-1/services/org.vartelrng.VartelRNG.service"
        export PATH="$HOME/.local/bin:$PATH"
    fi
    if [[ "$stage" == gnome ]]; then
        export XDG_CURRENT_DESKTOP=GNOME XDG_DESKTOP_PORTAL_DIR="$session/no-portals"
    elif [[ "$stage" == gnome-shell ]]; then
        export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
        # A system bus of the session's own, for what gnome-shell asks there.
        cat >"$session/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$session/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
        dbus-daemon --config-file="$session/system-bus.conf" --nofork --nopidfile >"$session/system-bus.log" 2>&1 &
        export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$session/system-bus"
        for ((i = 0; i < timeout * 10; i++)); do
            [[ -S "$session/system-bus" ]] && break
            sleep 0.1 # the daemon says nothing when it listens
        done
    else
        export XDG_CURRENT_DESKTOP=KDE
    fi
    # Every process of the session carries this mark, whoever started it:
    # those still running at the end are stopped by it.
    export VARTEL_PORTAL_SESSION="$session"
    status_file="$session/status"
    inner=(bash "$0" --inside "$stage" "$portal" "$status_file" "$@")
    if [[ "$stage" == kwin ]]; then
        cp /usr/bin/kwin_wayland "$session/bin/kwin_wayland"
        { echo '#!/bin/bash'; printf 'exec'; printf ' %q' "${inner[@]}"; echo; } >"$session/inside.sh"
        chmod +x "$session/inside.sh"
        unset DISPLAY XAUTHORITY QT_QPA_PLATFORM
        export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 XDG_SESSION_TYPE=wayland
        # As Plasma's session says which Plasma it is.
        KDE_SESSION_VERSION="$("$session/bin/kwin_wayland" --version 2>/dev/null | grep -o '[0-9][0-9]*' | head -n 1 || true)"
        export KDE_SESSION_VERSION
        socket="wayland-vartel-$$"
        # The session program's output reaches this script's through a pipe:
        # KWin's own goes to its log.
        mkfifo "$session/output"
        cat "$session/output" &
        output_pid=$!
        dbus-run-session -- "$session/bin/kwin_wayland" --virtual --xwayland --width 1280 --height 800 \
            --socket "$socket" --no-lockscreen --exit-with-session "$session/inside.sh" \
            </dev/null >"$session/kwin.log" 2>&1 || true
        # A session that never started leaves the reader waiting to open.
        [[ -s "$status_file" ]] || kill "$output_pid" 2>/dev/null || true
        wait "$output_pid" 2>/dev/null || true
    else
        dbus-run-session -- "${inner[@]}" || true
    fi
    # Whatever the bus or a compositor started and did not stop with them.
    for environ in /proc/[0-9]*/environ; do
        pid="${environ#/proc/}" pid="${pid%/environ}"
        [[ "$pid" != "$$" ]] || continue
        if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "VARTEL_PORTAL_SESSION=$session"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    if [[ ! -s "$status_file" ]]; then
        echo "portal_session: the session ended before the command did" >&2
        for log in "$session"/*.log; do
            [[ -s "$log" ]] || continue
            echo "---- $(basename "$log") ----" >&2
            tail -n 20 "$log" >&2
        done
        exit 1
    fi
    exit "$(cat "$status_file")"
    ;;
--inside)
    # On the session bus (and on kwin as the compositor's session program).
    shift
    stage="$1" portal="$2" status_file="$3"
    shift 3
    session="$VARTEL_PORTAL_SESSION"
    fail() {
        echo "portal_session: $*" >&2
        echo 1 >"$status_file"
        exit 1
    }
    case "$stage" in
    kwin)
        exec >"$session/output" 2>&1
        # Qt programs of the session choose their platform themselves.
        unset QT_QPA_PLATFORM
        ;;
    x11)
        if [[ -n "${PORTAL_SESSION_KEYS:-}" ]]; then
            "$PORTAL_SESSION_KEYS" >"$session/kglobalacceld.log" 2>&1 &
            gdbus wait --session --timeout "$timeout" org.kde.kglobalaccel || fail "kglobalacceld did not start"
        fi
        ;;
    gnome | gnome-shell)
        unset DISPLAY XAUTHORITY QT_QPA_PLATFORM
        export XDG_SESSION_TYPE=wayland
        socket="wayland-vartel-$$"
        : >"$session/mutter.log"
        mkdir -p -m 1777 /tmp/.X11-unix
        if [[ "$stage" == gnome-shell ]]; then
            compositor=(gnome-shell --headless --wayland --virtual-monitor 1280x800 --wayland-display="$socket")
        else
            compositor=(mutter --headless --wayland --virtual-monitor 1280x800 --wayland-display="$socket")
            # mutter 50 has no session management left to disable.
            ! mutter --help 2>/dev/null | grep -q -- --sm-disable || compositor+=(--sm-disable)
        fi
        "${compositor[@]}" </dev/null >"$session/mutter.log" 2>&1 &
        mutter_pid=$!
        # mutter names its XWayland display in its log once it is up.
        for ((i = 0; i < timeout * 10; i++)); do
            display="$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$session/mutter.log")"
            [[ -z "$display" ]] || break
            kill -0 "$mutter_pid" 2>/dev/null || fail "${compositor[0]} ended: $(tail -n 5 "$session/mutter.log")"
            sleep 0.1 # nothing else reports mutter's X display
        done
        [[ -n "$display" ]] || fail "${compositor[0]} did not start XWayland: $(tail -n 5 "$session/mutter.log")"
        cookie=("$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*)
        export WAYLAND_DISPLAY="$socket" DISPLAY="$display" XAUTHORITY="${cookie[0]}"
        gdbus wait --session --timeout "$timeout" org.gnome.Mutter.RemoteDesktop ||
            fail "mutter offers no RemoteDesktop"
        ;;
    esac
    # What the bus starts (the backends, the key daemon) sees this session.
    dbus-update-activation-environment --all >/dev/null 2>&1
    "$portal" >"$session/xdg-desktop-portal.log" 2>&1 &
    gdbus wait --session --timeout "$timeout" org.freedesktop.portal.Desktop ||
        fail "xdg-desktop-portal did not start"
    status=0
    "$@" || status=$?
    echo "$status" >"$status_file"
    exit "$status"
    ;;
*)
    echo "usage: $0 kwin|x11|gnome|gnome-shell COMMAND [ARG...]" >&2
    exit 2
    ;;
esac
