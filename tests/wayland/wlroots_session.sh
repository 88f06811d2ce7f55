#!/usr/bin/env bash
# Runs a command inside a private headless session of a wlroots compositor,
# sway (with XWayland) or labwc, and returns its exit status.
#
#   tests/wayland/wlroots_session.sh sway|labwc COMMAND [ARG...]
#
# COMMAND runs as a program of the session (started by the compositor),
# with WAYLAND_DISPLAY, a home and XDG folders of its own and a session bus
# of its own; under sway also DISPLAY (XWayland, which sway starts at the
# first X client) and SWAYSOCK. No desktop portal answers there. The output
# is 1280x800 and has no input device until a client makes one
# (tests/wayland/wlr_pointer.cpp). Run as root, the whole session, COMMAND
# included, runs as nobody: sway refuses to run as root, and labwc refuses
# to start where /tmp/.X11-unix belongs to another user than its own or
# root, which a sway session leaves to nobody. COMMAND and its files must
# be readable by others then.
#
# Environment:
#   WLROOTS_SESSION_TIMEOUT  seconds the compositor may take to start COMMAND (20)
#
# Exits 77, naming what is missing, where a piece of the stack is not
# installed or the files are out of nobody's reach.
set -euo pipefail

compositor="${1:-}"
shift || true
name="${compositor}_session"
timeout="${WLROOTS_SESSION_TIMEOUT:-20}"

skip() {
    echo "$name: SKIP: $*" >&2
    exit 77
}

case "$compositor" in
sway) tools=(sway swaymsg Xwayland dbus-run-session) ;;
labwc) tools=(labwc wlr-randr dbus-run-session) ;;
*) echo "usage: $0 sway|labwc COMMAND [ARG...]" >&2; exit 2 ;;
esac
(($# > 0)) || { echo "usage: $0 $compositor COMMAND [ARG...]" >&2; exit 2; }
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

as_user=()
if ((EUID == 0)); then
    command -v setpriv >/dev/null || skip "setpriv is not installed"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    for file in "$@"; do
        if [[ -e "$file" ]] && ! "${as_user[@]}" test -r "$file"; then
            skip "$file is out of reach of nobody, whom $compositor runs as here"
        fi
    done
fi

# XWayland, run as nobody, makes its socket in /tmp/.X11-unix: where no X
# server has made that folder yet (a fresh /tmp), it is made as an X server
# run as root makes it, open to all, lest nobody's XWayland make it its own
# with no room left there for the sockets of other users' X servers.
if ((EUID == 0)) && [[ ! -d /tmp/.X11-unix ]]; then
    install -d -m 1777 /tmp/.X11-unix
fi

session="$(mktemp -d "${TMPDIR:-/tmp}/$compositor-session.XXXXXX")"
compositor_pid=""

cleanup() {
    local status=$? environ pid
    trap - EXIT INT TERM
    [[ -z "$compositor_pid" ]] || kill -TERM "$compositor_pid" 2>/dev/null || true
    # XWayland, the bus and whatever COMMAND left behind outlive the
    # compositor: every process of the session carries this mark.
    for environ in /proc/[0-9]*/environ; do
        pid="${environ#/proc/}" pid="${pid%/environ}"
        if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "VARTEL_WLROOTS_SESSION=$session"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    [[ -z "$compositor_pid" ]] || wait "$compositor_pid" 2>/dev/null || true
    rm -rf "$session"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$session"/{home/.config/labwc,home/.cache,home/.local/share,home/.local/state,runtime,no-portals}
chmod 700 "$session/runtime"
{
    echo '#!/bin/bash'
    printf 'cd %q\n' "$PWD"
    # labwc has no configuration line for the output's size.
    [[ "$compositor" != labwc ]] || echo 'wlr-randr --output HEADLESS-1 --custom-mode 1280x800 --pos 0,0'
    printf '%q ' "$@"
    printf '>%q 2>&1\n' "$session/output"
    printf 'echo $? >%q\n' "$session/status"
    case "$compositor" in
    sway) echo 'swaymsg exit >/dev/null' ;;
    labwc) echo 'labwc --exit' ;;
    esac
} >"$session/inside.sh"
case "$compositor" in
sway)
    cat >"$session/config" <<END
xwayland enable
output HEADLESS-1 resolution 1280x800 position 0 0
exec bash $session/inside.sh
END
    desktop=(XDG_CURRENT_DESKTOP=sway XDG_SESSION_DESKTOP=sway)
    run=(sway -c "$session/config")
    ;;
labwc)
    desktop=(XDG_CURRENT_DESKTOP=labwc:wlroots)
    run=(labwc -C "$session/home/.config/labwc" -s "bash $session/inside.sh")
    ;;
esac
((EUID != 0)) || chown -R 65534:65534 "$session"

"${as_user[@]}" env -i PATH="$PATH" LANG=C.UTF-8 HOME="$session/home" XDG_RUNTIME_DIR="$session/runtime" \
    XDG_CONFIG_HOME="$session/home/.config" XDG_CACHE_HOME="$session/home/.cache" \
    XDG_DATA_HOME="$session/home/.local/share" XDG_STATE_HOME="$session/home/.local/state" \
    "${desktop[@]}" XDG_SESSION_TYPE=wayland XDG_DESKTOP_PORTAL_DIR="$session/no-portals" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    VARTEL_WLROOTS_SESSION="$session" \
    dbus-run-session -- "${run[@]}" </dev/null >"$session/compositor.log" 2>&1 &
compositor_pid=$!

# The compositor starts COMMAND once it is up, and COMMAND's end ends it.
for ((i = 0; i < timeout * 10; i++)); do
    [[ ! -e "$session/output" ]] || break
    kill -0 "$compositor_pid" 2>/dev/null || break
    sleep 0.1 # nothing reports that the compositor has started its programs
done
if [[ ! -e "$session/output" ]] && kill -0 "$compositor_pid" 2>/dev/null; then
    echo "$name: $compositor did not start the command within $timeout s" >&2
    tail -n 20 "$session/compositor.log" >&2
    exit 1
fi
wait "$compositor_pid" || true
compositor_pid=""
[[ ! -e "$session/output" ]] || cat "$session/output"
if [[ ! -s "$session/status" ]]; then
    echo "$name: the session ended before the command did" >&2
    tail -n 20 "$session/compositor.log" >&2
    exit 1
fi
exit "$(cat "$session/status")"
