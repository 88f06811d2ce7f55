#!/usr/bin/env bash
# Runs a command inside a private X session and returns its exit status.
#
#   tests/desktop/xsession.sh COMMAND [ARG...]
#
# The session is an Xvfb server on a free display (chosen by the server
# itself, so parallel sessions never collide), guarded by its own cookie,
# with openbox as window manager and, when asked, picom as compositor.
# HOME and the XDG folders point into a temporary folder, so nothing run
# inside touches the real user's settings or desktop. Everything is torn
# down when the command ends, however it ends.
#
# Environment:
#   XSESSION_SCREEN      Xvfb screen as WIDTHxHEIGHTxDEPTH (1280x800x24)
#   XSESSION_COMPOSITOR  1: run picom too, for translucency and shadows
#   XSESSION_WINDOW_MANAGER  openbox (the default), or none: no window
#                        manager at all, so windows place and move themselves
#   XSESSION_BACKGROUND  colour of the desktop behind the windows (#4682b4)
#   XSESSION_TIMEOUT     seconds each part may take to come up (20)
#   XSESSION_KEEP        1: keep the session folder (logs, home) and name it
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Debian's interpreter, which has python3-xlib, whatever else is on PATH.
python="${XSESSION_PYTHON:-/usr/bin/python3}"
screen="${XSESSION_SCREEN:-1280x800x24}"
timeout="${XSESSION_TIMEOUT:-20}"
background="${XSESSION_BACKGROUND:-#4682b4}"

if (($# == 0)); then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
for tool in Xvfb xauth "$python"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "xsession: $tool not found; run scripts/setup.sh" >&2
        exit 2
    fi
done
if [[ "${XSESSION_WINDOW_MANAGER:-openbox}" == openbox ]] && ! command -v openbox >/dev/null 2>&1; then
    echo "xsession: openbox not found; run scripts/setup.sh" >&2
    exit 2
fi
if [[ "${XSESSION_COMPOSITOR:-0}" == 1 ]] && ! command -v picom >/dev/null 2>&1; then
    echo "xsession: picom not found; run scripts/setup.sh" >&2
    exit 2
fi

session="$(mktemp -d "${TMPDIR:-/tmp}/xsession.XXXXXX")"
pids=() # started in this order, stopped in the reverse one
command_pid=""

stop() {
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1 # bounded grace period for a process to exit
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$? i
    trap - EXIT INT TERM
    [[ -z "$command_pid" ]] || stop "$command_pid"
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop "${pids[i]}"
    done
    if [[ "${XSESSION_KEEP:-0}" == 1 ]]; then
        echo "xsession: kept $session" >&2
    else
        rm -rf "$session"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    local log
    echo "xsession: $*" >&2
    for log in "$session"/*.log; do
        [[ -s "$log" ]] || continue
        echo "---- $(basename "$log") ----" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}

# A private home for everything started below.
export HOME="$session/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$session/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Keep away from the caller's desktop and session bus.
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER DESKTOP_STARTUP_ID
export QT_QPA_PLATFORM=xcb
export NO_AT_BRIDGE=1

# The server accepts any cookie listed in its file whatever display it is
# listed for, so the cookie can be written before the display is known.
export XAUTHORITY="$session/Xauthority"
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 MIT-MAGIC-COOKIE-1 "$cookie"

# Xvfb writes its display number to the pipe once it accepts connections.
mkfifo "$session/displayfd"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$XAUTHORITY" \
    3>"$session/displayfd" </dev/null >"$session/Xvfb.log" 2>&1 &
pids+=($!)
display=""
read -r -t "$timeout" display <"$session/displayfd" || true
[[ "$display" =~ ^[0-9]+$ ]] || fail "Xvfb did not start"
export DISPLAY=":$display"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"

"$python" "$here/xtools.py" set-background "$background" || fail "could not paint the desktop"

case "${XSESSION_WINDOW_MANAGER:-openbox}" in
openbox)
    # The window manager is ready when it owns the WM_S0 selection and has
    # published its supporting window (what wmctrl and other EWMH clients need).
    openbox --sm-disable </dev/null >"$session/openbox.log" 2>&1 &
    pids+=($!)
    "$python" "$here/xtools.py" wait-selection WM_S0 --pid "${pids[-1]}" --timeout "$timeout" ||
        fail "openbox did not take over the screen"
    "$python" "$here/xtools.py" wait-root-property _NET_SUPPORTING_WM_CHECK \
        --pid "${pids[-1]}" --timeout "$timeout" || fail "openbox did not publish itself"
    ;;
none) ;;
*)
    echo "xsession: unknown XSESSION_WINDOW_MANAGER ${XSESSION_WINDOW_MANAGER}" >&2
    exit 2
    ;;
esac

if [[ "${XSESSION_COMPOSITOR:-0}" == 1 ]]; then
    # xrender needs no OpenGL; the config file is empty so that the
    # compositor's own shadows and fades stay off and only the program's show.
    : >"$session/picom.conf"
    picom --backend xrender --config "$session/picom.conf" \
        </dev/null >"$session/picom.log" 2>&1 &
    pids+=($!)
    "$python" "$here/xtools.py" wait-selection _NET_WM_CM_S0 --pid "${pids[-1]}" \
        --timeout "$timeout" || fail "picom did not start compositing"
fi

if [[ "${XSESSION_KEEP:-0}" == 1 ]]; then
    echo "xsession: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY HOME=$HOME" >&2
fi

# In the background, so that a signal to this script is handled at once
# (bash runs traps only between foreground commands); stdin is passed on
# explicitly, since a background job would otherwise read /dev/null.
"$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
